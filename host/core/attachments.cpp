// Attachment kinematics: hanging a child on a parent's point, placing every
// vessel that rides on another, and freeing a child with its velocity.
#include "host/core/host.h"

namespace vh {

namespace {

// Climbs from parent to parent, starting with the vessel itself, which therefore counts as riding
// on itself. A missing record ends the climb.
bool ridesOn(const Host& host, VesselId vessel, VesselId ancestor) {
    for (VesselId at = vessel; at.valid();) {
        if (at == ancestor) return true;
        const VesselRecord* record = host.find(at);
        at = record != nullptr ? record->parent() : kNoVessel;
    }
    return false;
}

}  // namespace

// Every check comes before the first change, so a refused attachment leaves both vessels as they
// were.
void Host::attach(VesselId child, std::uint32_t childPoint, VesselId parent, std::uint32_t parentPoint) {
    VesselRecord* c = find(child);
    VesselRecord* p = find(parent);
    if (c == nullptr || p == nullptr) throw HostError("no such vessel");
    if (child == parent) throw HostError("a vessel cannot ride on itself");
    if (childPoint >= c->childSidePoints.size())
        throw HostError("\"" + c->name + "\" has no child-side attachment point " + std::to_string(childPoint) +
                        " (it has " + std::to_string(c->childSidePoints.size()) + ")");
    if (parentPoint >= p->parentSidePoints.size())
        throw HostError("\"" + p->name + "\" has no parent-side attachment point " + std::to_string(parentPoint) +
                        " (it has " + std::to_string(p->parentSidePoints.size()) + ")");
    // Callers number the points of one side; `links` and `attachments` are indexed over both. With
    // parentSidePoints {0, 2}, point 1 is entry 2.
    const std::uint32_t childIndex = c->childSidePoints[childPoint];
    const std::uint32_t parentIndex = p->parentSidePoints[parentPoint];
    AttachmentLink& cp = c->links[childIndex];
    AttachmentLink& pp = p->links[parentIndex];
    if (c->parent().valid()) throw HostError("\"" + c->name + "\" rides on a parent already");
    if (pp.attached.valid())
        throw HostError("parent-side point " + std::to_string(parentPoint) + " of \"" + p->name + "\" is occupied");
    // Keeps the links free of loops: with B on A, hanging A on B is refused. In a loop,
    // placeChildren() would recurse without end.
    if (ridesOn(*this, parent, child)) throw HostError("\"" + p->name + "\" rides on \"" + c->name + "\"");
    ++attachmentChanges_;
    // Both ends are set together, each with the other's index into `links`, because detach()
    // reaches the child's link through the parent's.
    cp.attached = parent;
    cp.attachedPoint = parentIndex;
    pp.attached = child;
    pp.attachedPoint = childIndex;
    placeChildren(parent);
    if (observer_ != nullptr) observer_->attached(child, parent, parentPoint);
}

bool Host::detach(VesselId parent, std::uint32_t parentPoint, double velocity) {
    VesselRecord* p = find(parent);
    if (p == nullptr || parentPoint >= p->parentSidePoints.size()) return false;
    const std::uint32_t parentIndex = p->parentSidePoints[parentPoint];
    const AttachmentPoint& pp = p->attachments[parentIndex];
    AttachmentLink& parentLink = p->links[parentIndex];
    VesselRecord* c = find(parentLink.attached);
    if (c == nullptr) return false;
    const AttachmentPoint& cp = c->attachments[parentLink.attachedPoint];
    AttachmentLink& childLink = c->links[parentLink.attachedPoint];
    const VesselId child = c->id;
    // Free with the velocity its own origin had in the turning assembly, plus
    // the push along the point's direction.
    const Vec3 omega = p->body().rot * p->body().angVel;
    const Vec3 arm = p->body().rot * attachmentPose(pp, cp).pos;
    // An arm of 2 on a parent turning at 0.5 rad/s square to it adds a speed of 1. The direction
    // is normalized, so `velocity` alone sets the push.
    c->body().vel = p->body().vel + cross(omega, arm) + velocity * (p->body().rot * normalized(pp.dir));
    // The same turning, expressed in the child's own axes.
    c->body().angVel = transpose(c->body().rot) * omega;
    ++attachmentChanges_;
    // Cleared only after use: the child and its link were found through parentLink.
    parentLink = AttachmentLink{};
    childLink = AttachmentLink{};
    // Whatever rides on the child has to follow its changed body.
    placeChildren(child);
    if (observer_ != nullptr) observer_->detached(child, parent, parentPoint);
    return true;
}

// Works from the top down: a child is placed before its own children, so the root's body must be
// up to date already.
void Host::placeChildren(VesselId root) {
    VesselRecord* p = find(root);
    if (p == nullptr) return;
    for (std::uint32_t index : p->parentSidePoints) {
        const AttachmentPoint& pp = p->attachments[index];
        const AttachmentLink& link = p->links[index];
        VesselRecord* c = find(link.attached);
        if (c == nullptr) continue;
        carryBody(p->body(), attachmentPose(pp, c->attachments[link.attachedPoint]), c->body());
        placeChildren(c->id);
    }
}

// Leaves the parent first, then frees the children, all without a push. Empty points need no test,
// since detach() returns false for them.
void Host::detachAll(VesselRecord& target) {
    for (std::uint32_t index : target.childSidePoints) {
        const AttachmentLink& link = target.links[index];
        VesselRecord* p = find(link.attached);
        if (p == nullptr) continue;
        // detach() takes a number within the parent side, so the stored index is turned back.
        const std::uint32_t parentSide = p->attachments[link.attachedPoint].sideIndex;
        detach(p->id, parentSide, 0.0);
    }
    for (std::uint32_t i = 0; i < target.parentSidePoints.size(); ++i) detach(target.id, i, 0.0);
}

}  // namespace vh
