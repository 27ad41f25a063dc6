/*
 * Returns a vessel record's runs to their shared pools, and derives its mount and propellant mass
 * from them on each call.
 */
#include "host/core/records.h"

namespace vh {

// Releasing needs the pools, so they must outlive the record.
VesselRecord::~VesselRecord() {
    release(tanks);
    release(levels);
    release(thrusters);
    release(childSidePoints);
    release(links);
    release(attachments);
    release(parentSidePoints);
    release(tankEfficiencies);
    release(thrusterReferences);
    release(docks);
    release(groups);
    release(exhausts);
    release(meshes);
    release(pendingAttachments);
}

// Looks at child-side points only, so a vessel that merely carries others gets an empty Mount.
Mount VesselRecord::mount() const {
    for (const std::uint32_t index : childSidePoints) {
        const AttachmentLink& link = links[index];
        if (link.attached.valid()) return Mount{link.attached, index, link.attachedPoint};
    }
    return Mount{};
}

double VesselRecord::propellantMass() const {
    double total = 0.0;
    for (const Tank& tank : tanks) total += tank.mass;
    return total;
}

}  // namespace vh
