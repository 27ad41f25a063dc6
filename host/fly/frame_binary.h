// The frame message in its binary form: what a page gets many times a
// second, laid out so that a reader puts typed arrays straight on the bytes
// (docs/fly.md, "Binary frames", gives the layout byte for byte).
//
// Little-endian: a fixed header, then one section per field, struct of
// arrays, each section starting at a multiple of 8 bytes. Values go out as
// the host holds them (not rounded, not checked): a reader checks that they
// are finite before it uses them.
//
// Rationale: a frame of 1000 carriers with their domes is about 1.5 MB as
// JSON text and takes about 5 ms to write and more to parse; here it is two
// thirds of the bytes (the thruster levels, one per thruster, weigh most),
// written in a fiftieth of the time and read without parsing. Rounding the
// values as the JSON does would save nothing here. Everything that changes
// rarely (the greeting, the scene, removals, the event log) stays JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/fly/messages.h"

namespace vh::fly {

// The layout's version, in the greeting's "frameFormat" and in every frame.
inline constexpr int kFrameFormat = 1;
// The first byte of every binary frame ('F').
inline constexpr std::uint8_t kFrameKind = 0x46;
// A parent or focus that names no vessel.
inline constexpr std::uint32_t kNoVesselId = 0xFFFFFFFFu;
inline constexpr std::size_t kFrameHeaderBytes = 48;
// Bit 0 of a vessel's flags: it hangs on the vessel its parent names.
inline constexpr std::uint32_t kFrameAttached = 1u;

// The frame in `out` (emptied first). Allocates nothing once `out` has grown
// to the fleet. Ids are written in 32 bits: vessels are numbered from 1 in
// the order they are made, and a run makes far fewer than 2^32 - 1.
void writeFrameBinary(const FrameSnapshot& frame, std::vector<std::uint8_t>& out);

}  // namespace vh::fly
