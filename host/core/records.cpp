#include "host/core/records.h"

namespace vh {

VesselRecord::~VesselRecord() {
    tanks.release(pools.tanks);
    levels.release(pools.levels);
    thrusters.release(pools.thrusters);
    childSidePoints.release(pools.sidePoints);
    links.release(pools.links);
    attachments.release(pools.attachments);
    parentSidePoints.release(pools.sidePoints);
    tankEfficiencies.release(pools.tankEfficiencies);
    thrusterReferences.release(pools.thrusterReferences);
    docks.release(pools.docks);
    groups.release(pools.groups);
    exhausts.release(pools.exhausts);
    meshes.release(pools.meshes);
    pendingAttachments.release(pools.pendingAttachments);
}

VesselId VesselRecord::parent() const {
    for (std::uint32_t index : childSidePoints) {
        const AttachmentLink& link = links[index];
        if (link.attached.valid()) return link.attached;
    }
    return kNoVessel;
}

double VesselRecord::propellantMass() const {
    double total = 0.0;
    for (const Tank& tank : tanks) total += tank.mass;
    return total;
}

}  // namespace vh
