// meshdup-table-dump: the whole program up to the loaded point table, which it then writes row
// by row as the bit patterns of x, y and z instead of searching it. The tests of the Python
// reader of the table compare what that reader gives with what meshdup loaded, bit for bit.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "f2c_io.h"
#include "stages.h"

namespace {

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

void report_pairs(integer npoint) {
    for (integer i = 0; i < npoint; ++i) {
        char row[3 * 17];
        std::snprintf(row, sizeof row, "%016" PRIx64 " %016" PRIx64 " %016" PRIx64,
                      bits_of(points[0][i]), bits_of(points[1][i]), bits_of(points[2][i]));
        // " 3ff0000000000000 0000000000000000 8000000000000000"
        write_stdout([&] { put_text(row, sizeof row - 1); });
    }
}
