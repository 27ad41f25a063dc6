// The pages of a live run as its session sees them: the viewers' server,
// with frame messages written on a thread of their own (a large fleet's take
// longer than a frame). What the session says in between (the vessels that
// appear, those that go) goes through that thread too, to keep its order.
#pragma once

#include "host/fly/frame_writer.h"
#include "host/fly/server.h"
#include "host/fly/session.h"

namespace vh::fly {

class ServedPages : public Viewers {
public:
    // `server` outlives this.
    explicit ServedPages(ViewerServer& server);
    void scene(std::vector<VesselDefinition> appeared) override;
    void removed(std::uint64_t id) override;
    void frame(std::span<const std::uint8_t> message) override;
    void frameState(FrameSnapshot& snapshot) override;
    void log(std::span<const std::string> lines) override;

private:
    ViewerServer& server;
    FrameWriter writer;
};

}  // namespace vh::fly
