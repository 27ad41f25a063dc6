/*
 * Runs frame writing and posted jobs on one thread, in the order they were queued. An empty
 * function in the queue stands for the frame, whose data waits in the single pending snapshot.
 */
#include "host/fly/frame_writer.h"

#include <utility>

namespace vh::fly {

// The thread is declared last in the class, so the queue, mutex and flags exist before run() uses
// them.
FrameWriter::FrameWriter(Send sendFrame) : send(std::move(sendFrame)), thread([this] { run(); }) {}

FrameWriter::~FrameWriter() {
    {
        const std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

bool FrameWriter::take(FrameSnapshot& snapshot) {
    {
        const std::lock_guard guard(lock);
        if (framePending) return false;
        std::swap(pending, snapshot);
        framePending = true;
        jobs.emplace_back(nullptr);  // the frame's place among the other messages
    }
    wake.notify_one();
    return true;
}

void FrameWriter::post(std::function<void()> job) {
    {
        const std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void FrameWriter::run() {
    std::unique_lock guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !jobs.empty(); });
        // Stopping counts only once the queue is empty, so the destructor's join waits for queued
        // work.
        if (jobs.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        if (job) {
            // Run unlocked, so a job may itself call post().
            guard.unlock();
            job();
            guard.lock();
            continue;
        }
        // The snapshot stays put while it is written: take() refuses until then.
        guard.unlock();
        writeFrameBinary(pending, bytes);
        send(bytes);
        guard.lock();
        framePending = false;
    }
}

}  // namespace vh::fly
