/*
 * Scenes, removals and frame snapshots go through the writer, which keeps them in order; finished
 * frames and log lines go straight to the server.
 */
#include "host/fly/pages.h"

#include <utility>

namespace vh::fly {

ServedPages::ServedPages(ViewerServer& s)
    : server(s), writer([this](std::span<const std::uint8_t> frame) { server.publishFrame(frame); }) {}

void ServedPages::scene(std::vector<VesselDefinition> appeared) {
    // `mutable` lets the task move its list on to the server instead of copying it.
    writer.post([this, a = std::move(appeared)]() mutable { server.publishScene(std::move(a)); });
}

void ServedPages::removed(std::uint64_t id) {
    writer.post([this, id] { server.publishRemoved(id); });
}

void ServedPages::frame(std::span<const std::uint8_t> message) { server.publishFrame(message); }

void ServedPages::frameState(FrameSnapshot& snapshot) { writer.take(snapshot); }

void ServedPages::log(std::span<const std::string> lines) { server.publishLog(lines); }

}  // namespace vh::fly
