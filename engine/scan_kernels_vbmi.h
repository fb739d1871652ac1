// The AVX-512 VBMI kernel's steps (scan_kernels_vbmi.cpp), for the
// dispatch table of scan_kernels.cpp. Only on x86 with GCC or clang.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scan_plan.h"

namespace sitescan {

// The portable triple encoding, for the tail a vector step leaves.
void encodeTriplesPortable(const char* bytes, std::size_t n, std::uint8_t* codes);

}  // namespace sitescan

namespace sitescan::vbmi {

bool supportsVbmi();
void encodeTriplesVbmi(const char* bytes, std::size_t n, std::uint8_t* codes);
void scanTriplesVbmi(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                     std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                     std::uint64_t* occupied);
bool encodeBaseTriplesVbmi(const char* bytes, std::size_t n, std::uint8_t* codes);
void scanBaseTriplesVbmi(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                         std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                         std::uint64_t* occupied);
bool scoreWindowVbmi(const ScanPlan& plan, const char* window, double& score);

}  // namespace sitescan::vbmi
