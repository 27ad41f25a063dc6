#include "host/core/math.h"

namespace vh {

Mat3 attachmentFrame(const Vec3& direction, const Vec3& reference) {
    const Vec3 e1 = normalized(direction);
    const Vec3 e2 = normalized(reference - dot(reference, e1) * e1);
    const Vec3 e3 = cross(e1, e2);
    return Mat3{{e1.x, e2.x, e3.x, e1.y, e2.y, e3.y, e1.z, e2.z, e3.z}};
}

Mat3 rotationFromEulerDegrees(const Vec3& angles) {
    const double a = angles.x * kDegree, b = angles.y * kDegree, c = angles.z * kDegree;
    const double ca = std::cos(a), sa = std::sin(a);
    const double cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    Mat3 rx{{1, 0, 0, 0, ca, -sa, 0, sa, ca}};
    Mat3 ry{{cb, 0, sb, 0, 1, 0, -sb, 0, cb}};
    Mat3 rz{{cc, -sc, 0, sc, cc, 0, 0, 0, 1}};
    return rz * ry * rx;
}

Vec3 eulerDegreesFromRotation(const Mat3& r) {
    // r = Rz(c) Ry(b) Rx(a): r(2,0) = -sin b, r(2,1) = cos b sin a, r(2,2) = cos b cos a,
    // r(1,0) = sin c cos b, r(0,0) = cos c cos b.
    const double sb = -r(2, 0);
    const double b = std::asin(sb < -1.0 ? -1.0 : (sb > 1.0 ? 1.0 : sb));
    double a = 0.0, c = 0.0;
    if (std::abs(sb) < 1.0 - 1e-12) {
        a = std::atan2(r(2, 1), r(2, 2));
        c = std::atan2(r(1, 0), r(0, 0));
    } else {
        // Gimbal lock: only a - c (or a + c) is defined; put it all in a.
        a = std::atan2(-r(1, 2), r(1, 1));
    }
    // Adding zero turns a negative zero into a plain one.
    return {a / kDegree + 0.0, b / kDegree + 0.0, c / kDegree + 0.0};
}

}  // namespace vh
