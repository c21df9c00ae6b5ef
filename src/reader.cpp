// The mesh file reader: three header lines, the count record, then one record per point.
#include <cstdlib>

#include "f2c_io.h"
#include "stages.h"

namespace {

char kStatusOld[] = "old";

// The name as the OPEN uses it: up to the first zero byte, less trailing blanks.
ftnlen name_length(const char (&meshname)[kNameLength]) {
    ftnlen length = 0;
    while (length < kNameLength && meshname[length] != '\0') ++length;
    while (length > 0 && meshname[length - 1] == ' ') --length;
    return length;
}

// The table holds kCapacity rows: a larger mesh ends the run before any point is read.
[[noreturn]] void refuse_oversized_mesh(const char (&meshname)[kNameLength], integer& npoint) {
    static integer capacity = kCapacity;
    // " big.dat: 60000 points; the capacity is 50000"
    s_wsle(&kToStderr);
    put_text(meshname, name_length(meshname));
    put_text(":");
    put_int(npoint);
    put_text(" points; the capacity is");
    put_int(capacity);
    e_wsle();
    std::exit(2);  // the library's exit handler still closes every unit
}

}  // namespace

integer load_points(char (&meshname)[kNameLength]) {
    static integer first, npoint, label;  // a null value or a slash leaves them as they were

    olist mesh{0, kUnitMesh, meshname, kNameLength, kStatusOld, nullptr, nullptr, 0, nullptr};
    f_open(&mesh);

    for (int record = 0; record < kHeaderRecords; ++record) {
        s_rsle(&kFromMesh);
        e_rsle();
    }

    s_rsle(&kFromMesh);
    get_int_as_x86(first);
    get_int_as_x86(npoint);
    get_int_as_x86(label);
    e_rsle();

    if (npoint > kCapacity) refuse_oversized_mesh(meshname, npoint);

    for (integer i = 1; i <= npoint; ++i) {
        s_rsle(&kFromMesh);
        get_int_as_x86(label);
        get_real(points[0][i - 1]);
        get_real(points[1][i - 1]);
        get_real(points[2][i - 1]);
        e_rsle();
    }
    return npoint;
}
