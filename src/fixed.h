// Every value of meshdup that never changes, and the point table the stages share.
#pragma once

#include <cstdint>

#include "tolerance.h"

// Units of the run-time library: the standard streams are connected before MAIN__ runs.
constexpr std::int32_t kUnitStderr = 0;
constexpr std::int32_t kUnitMesh = 4;
constexpr std::int32_t kUnitStdin = 5;
constexpr std::int32_t kUnitStdout = 6;

constexpr std::int32_t kCapacity = 50000;   // rows of the point table
constexpr int kHeaderRecords = 3;           // lines skipped unread before the count record
constexpr int kNameLength = 30;             // the answer is cut or blank-padded to this

// float(1e-10) widened, not double(1e-10): bit pattern 0x3DDB7CDFE0000000.
constexpr double kTolerance = coincidence::kMeshdupTolerance;
static_assert(__builtin_bit_cast(std::uint64_t, kTolerance) == 0x3DDB7CDFE0000000);
static_assert(kTolerance > 1.0e-10, "the nearest double to 1e-10 lies inside the tolerance");

// Row i of the table is point number i: points[0] holds x, points[1] y, points[2] z.
// Static storage, all zero at the start of the run.
inline double points[3][kCapacity];
