// Small vector and rotation helpers over the host interface's VECTOR3.
#pragma once

#include <array>
#include <cmath>

#include "frame/host/types.h"

namespace vh {

using Vec3 = VECTOR3;

constexpr Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr Vec3 operator*(const Vec3& a, double s) { return s * a; }
constexpr Vec3& operator+=(Vec3& a, const Vec3& b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, const Vec3& b) { return a = a - b; }
constexpr bool operator==(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
constexpr double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The unit vector along a; the zero vector stays zero.
inline Vec3 normalized(const Vec3& a) {
    const double n = length(a);
    return n > 0.0 ? (1.0 / n) * a : Vec3{0, 0, 0};
}
// Whether every number is finite: no NaN, no infinity.
inline bool isFinite(double a) { return std::isfinite(a); }
inline bool isFinite(const Vec3& a) { return isFinite(a.x) && isFinite(a.y) && isFinite(a.z); }

// A rotation matrix, row-major; it maps vessel-frame vectors to the global frame.
struct Mat3 {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    constexpr double operator()(int r, int c) const { return m[static_cast<std::size_t>(r * 3 + c)]; }
    constexpr double& operator()(int r, int c) { return m[static_cast<std::size_t>(r * 3 + c)]; }
    friend constexpr bool operator==(const Mat3&, const Mat3&) = default;
};
inline bool isFinite(const Mat3& a) {
    for (const double v : a.m)
        if (!isFinite(v)) return false;
    return true;
}

constexpr Vec3 operator*(const Mat3& r, const Vec3& v) {
    return {r(0, 0) * v.x + r(0, 1) * v.y + r(0, 2) * v.z,
            r(1, 0) * v.x + r(1, 1) * v.y + r(1, 2) * v.z,
            r(2, 0) * v.x + r(2, 1) * v.y + r(2, 2) * v.z};
}
constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
    return out;
}
constexpr Mat3 transpose(const Mat3& a) {
    Mat3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out(r, c) = a(c, r);
    return out;
}

inline constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The frame of an attachment point: its direction, then its rotation
// reference made orthogonal to it, then their cross product, as columns.
Mat3 attachmentFrame(const Vec3& direction, const Vec3& reference);

// Attitude from the scenario's AROT angles in degrees: R = Rz(c) * Ry(b) * Rx(a),
// a rotation about x by a, then about y by b, then about z by c.
Mat3 rotationFromEulerDegrees(const Vec3& angles);
// The inverse of rotationFromEulerDegrees, b within -90 to 90 degrees.
Vec3 eulerDegreesFromRotation(const Mat3& r);

}  // namespace vh
