// Frame messages written off the simulation's thread: the simulation hands
// over a snapshot (a swap of buffers, no copy, no allocation) and a thread of
// its own writes the binary frame into bytes it keeps and passes them on. Messages the simulation sends in
// between (a scene, a removal) go through the same thread, so every page sees
// them in the order the run made them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>
#include <string>
#include <thread>

#include "host/fly/frame_binary.h"

namespace vh::fly {

class FrameWriter {
public:
    using Send = std::function<void(std::span<const std::uint8_t>)>;
    // `sendFrame` gets each frame message, on the writer's thread.
    explicit FrameWriter(Send sendFrame);
    ~FrameWriter();  // writes what is waiting, then stops
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Takes the snapshot's contents (giving back spare buffers) when the
    // previous frame is written; otherwise leaves it and returns false: the
    // display skips a state rather than wait.
    bool take(FrameSnapshot& snapshot);
    // Runs `job` on the writer's thread after what was handed over before.
    void post(std::function<void()> job);

private:
    void run();

    Send send;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    FrameSnapshot pending;
    std::vector<std::uint8_t> bytes;  // the frame message, its storage kept from frame to frame
    bool framePending = false;
    bool stopping = false;
    std::thread thread;
};

}  // namespace vh::fly
