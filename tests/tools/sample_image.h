// A sample image with the partitions a unit's firmware carries: a boot loader
// per board partition type, a "root" bundle with common, per-family (type 1)
// and per-board (type 2) elements, and optionally "flashdisk" and "fab"
// contents. Used by the demo, the benchmarks and the fuzz seeds.
#pragma once

#include <cstdint>

#include "tests/tools/image_builder.h"

namespace fwtest {

// Slot indexes of the application (the partition header's subtype).
constexpr uint32_t SLOT_ROOT = 0;
constexpr uint32_t SLOT_FLASHDISK = 1;
constexpr uint32_t SLOT_UBOOT = 2;
constexpr uint32_t SLOT_FAB = 3;

// Product and platform that the recovery application accepts.
constexpr char APP_PRODUCT[] = "ovk";
constexpr char APP_PLATFORM[] = "ytx";

struct SampleSpec {
    uint32_t bootSize = 16 * 1024;     // each boot loader (types 0, 13, 15, 16; subtype 2)
    uint32_t commonSize = 16 * 1024;   // the type-0 element every board keeps
    uint32_t familySize = 64 * 1024;   // each type-1 element
    uint32_t families = 2;             // type-1 subtypes 1..families
    uint32_t boardDataSize = 2 * 1024; // each type-2 element, one per board subtype
    uint32_t flashdiskSize = 0;        // 0: no "flashdisk" partition
    uint32_t fabSize = 0;              // 0: no "fab" partition
    bool appHeader = true;             // product and platform of the application
};

// A spec whose image is about total bytes (at least the fixed partitions):
// realistic partition sizes, type-1 elements of at most 12 MiB each, so that
// every board's kept "root" fits its 13.5 MiB slot.
SampleSpec sampleSpecOfSize(uint64_t total);

// The "root" bundle of a spec.
Bytes sampleRootBundle(const SampleSpec& spec);

// Partitions in the order boot loaders, "root", "flashdisk", "fab".
ImageBuilder sampleImage(const SampleSpec& spec);

} // namespace fwtest
