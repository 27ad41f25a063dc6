// Value types and opaque handles of the host's vessel interface.
//
// Handles are issued by the host and only ever passed back to it; a module
// never looks inside one. A null handle means "none".
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using WORD = std::uint16_t;

// A vector in metres, metres per second or a unit direction, by context.
struct VECTOR3 {
    double x;
    double y;
    double z;
};

using OBJHANDLE = struct OvcVesselObject*;          // a vessel
using FILEHANDLE = struct OvcFile*;                 // configuration or scenario file
using PROPELLANT_HANDLE = struct OvcPropellant*;    // a tank
using THRUSTER_HANDLE = struct OvcThruster*;        // a thruster
using THGROUP_HANDLE = struct OvcThrusterGroup*;    // a thruster group
using ATTACHMENTHANDLE = struct OvcAttachment*;     // an attachment point
using MESHHANDLE = struct OvcMesh*;                 // a mesh in the global registry
using SURFHANDLE = struct OvcSurface*;              // a texture

// The host's flight controls drive thrusters through these group types.
enum THGROUP_TYPE : int {
    THGROUP_MAIN = 0,
    THGROUP_RETRO = 1,
    THGROUP_HOVER = 2,
    THGROUP_ATT_PITCHUP = 3,
    THGROUP_ATT_PITCHDOWN = 4,
    THGROUP_ATT_YAWLEFT = 5,
    THGROUP_ATT_YAWRIGHT = 6,
    THGROUP_ATT_BANKLEFT = 7,
    THGROUP_ATT_BANKRIGHT = 8,
    THGROUP_ATT_RIGHT = 9,
    THGROUP_ATT_LEFT = 10,
    THGROUP_ATT_UP = 11,
    THGROUP_ATT_DOWN = 12,
    THGROUP_ATT_FORWARD = 13,
    THGROUP_ATT_BACK = 14,
};

// Mesh visibility modes for SetMeshVisibilityMode.
inline constexpr WORD MESHVIS_NEVER = 0;
inline constexpr WORD MESHVIS_EXTERNAL = 1;
inline constexpr WORD MESHVIS_COCKPIT = 2;
inline constexpr WORD MESHVIS_ALWAYS = 3;

// Attitude-thruster modes for GetAttitudeMode and SetAttitudeMode.
inline constexpr int RCS_NONE = 0;
inline constexpr int RCS_ROT = 1;
inline constexpr int RCS_LIN = 2;
