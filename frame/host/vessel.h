// The host's vessel class.
//
// A module derives its vessel class from VESSEL and creates one object per
// host vessel in ovcInit. Every member below is defined by the host; a module
// may call them from setClassCaps onwards. A handle that the host did not give
// this vessel, or a null handle, makes a call do nothing and return null, 0 or
// false.
#pragma once

#include "frame/host/export.h"
#include "frame/host/types.h"

class OVC_HOST_API VESSEL {
public:
    // Binds the object to the host vessel it was created for.
    VESSEL(OBJHANDLE hVessel, int flightModel = 1) noexcept;
    ~VESSEL();
    VESSEL(const VESSEL&) = delete;
    VESSEL& operator=(const VESSEL&) = delete;

    // The host's handle of this vessel.
    OBJHANDLE GetHandle() const;

    // Hull and flight parameters; each replaces the previous value.
    void SetSize(double size) const;
    void SetEmptyMass(double emptyMass) const;
    void SetCW(double cwZPos, double cwZNeg, double cwX, double cwY) const;
    void SetWingAspect(double aspect) const;
    void SetWingEffectiveness(double effectiveness) const;
    void SetCrossSections(const VECTOR3& cs) const;
    void SetSurfaceFrictionCoeff(double lng, double lat) const;
    void SetRotDrag(const VECTOR3& rotDrag) const;
    void SetPMI(const VECTOR3& pmi) const;
    void SetTrimScale(double scale) const;
    void SetCameraOffset(const VECTOR3& offset) const;
    void EnableTransponder(bool enable) const;
    void SetDockParams(const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot) const;
    void InitNavRadios(DWORD count) const;

    // Meshes: AddMesh returns the new mesh index; a null offset means none.
    UINT AddMesh(MESHHANDLE mesh, const VECTOR3* offset = nullptr) const;
    void SetMeshVisibilityMode(UINT meshIndex, WORD mode) const;

    // Attachment points, numbered per side (to-parent or not) in creation order.
    ATTACHMENTHANDLE CreateAttachment(bool toParent, const VECTOR3& pos, const VECTOR3& dir,
                                      const VECTOR3& rot, const char* id,
                                      bool loose = false) const;
    // The i-th point of that side, or null past the last.
    ATTACHMENTHANDLE GetAttachmentHandle(bool toParent, DWORD i) const;
    // The vessel attached at the point, or null.
    OBJHANDLE GetAttachmentStatus(ATTACHMENTHANDLE attachment) const;
    // Frees the child at a parent-side point; false when the point is free.
    bool DetachChild(ATTACHMENTHANDLE attachment, double vel = 0.0) const;

    // Propellant resources; an initial mass of -1 fills the tank.
    PROPELLANT_HANDLE CreatePropellantResource(double maxMass, double mass = -1.0,
                                               double efficiency = 1.0) const;
    void SetPropellantMass(PROPELLANT_HANDLE tank, double mass) const;
    double GetPropellantMass(PROPELLANT_HANDLE tank) const;

    // Thrusters; the level is kept within 0 to 1.
    THRUSTER_HANDLE CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxThrust,
                                   PROPELLANT_HANDLE tank = nullptr, double isp = 0.0,
                                   double ispRef = 0.0, double pRef = 101.4e3) const;
    // Copies count handles out of the array during the call.
    THGROUP_HANDLE CreateThrusterGroup(THRUSTER_HANDLE* thrusters, int count,
                                       THGROUP_TYPE type) const;
    void SetThrusterLevel(THRUSTER_HANDLE thruster, double level) const;
    // A null texture means the host's default exhaust texture.
    UINT AddExhaust(THRUSTER_HANDLE thruster, double length, double width, const VECTOR3& pos,
                    const VECTOR3& dir, SURFHANDLE texture = nullptr) const;

    // Attitude-thruster mode: 0 off, 1 rotation, 2 translation.
    int GetAttitudeMode() const;
    // True when the host accepted the mode.
    bool SetAttitudeMode(int mode) const;

    // The host's default scenario handling, for one line and for a whole save.
    void ParseScenarioLineEx(char* line, void* status) const;
    void SaveDefaultState(FILEHANDLE scn) const;

private:
    OBJHANDLE vesselHandle_;
    int flightModel_;
};
