#include "frames.h"

#include <cmath>
#include <cstddef>

namespace meshfile {

namespace {

Vector minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v scaled to length 1; empty for a zero, infinite or NaN vector.
std::optional<Vector> unit(const Vector& v) {
    const double length = std::sqrt(dot(v, v));
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    return Vector{v[0] / length, v[1] / length, v[2] / length};
}

// The frame at a whose axis `first` (of the right-handed triple first, second, third) points
// towards b, and whose axis second lies in the plane of a, b and c, towards c.
std::optional<Frame> frame_through(std::size_t first, const Vector& a, const Vector& b, const Vector& c) {
    const auto along = unit(minus(b, a));
    if (!along) return std::nullopt;
    const auto normal = unit(cross(*along, minus(c, a)));
    if (!normal) return std::nullopt;
    Frame frame;
    frame.origin = a;
    const std::size_t second = (first + 1) % 3, third = (first + 2) % 3;
    frame.axes[first] = *along;
    frame.axes[third] = *normal;
    frame.axes[second] = cross(*normal, *along);
    return frame;
}

}  // namespace

std::optional<Frame> Frame::from_z_axis(const Vector& a, const Vector& b, const Vector& c) {
    // z from a to b, x towards c: the triple (z, x, y) is right-handed with z first.
    return frame_through(2, a, b, c);
}

std::optional<Frame> Frame::from_x_axis(const Vector& a, const Vector& b, const Vector& c) {
    return frame_through(0, a, b, c);
}

Vector Frame::place(const Vector& local) const {
    Vector global = origin;
    for (std::size_t axis = 0; axis < 3; ++axis)
        for (std::size_t c = 0; c < 3; ++c) global[c] += local[axis] * axes[axis][c];
    return global;
}

void sin_cos_degrees(double degrees, double& sine, double& cosine) {
    double reduced = std::fmod(degrees, 360.0);  // exact
    if (reduced < 0) reduced += 360.0;
    // The quadrant, then the angle within it: exact again, as both are multiples of 90 apart.
    const int quadrant = static_cast<int>(reduced / 90.0) % 4;
    const double within = reduced - 90.0 * quadrant;
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    const double s = within == 0.0 ? 0.0 : std::sin(within * kRadiansPerDegree);
    const double c = within == 0.0 ? 1.0 : std::cos(within * kRadiansPerDegree);
    switch (quadrant) {
        case 0: sine = s; cosine = c; break;
        case 1: sine = c; cosine = -s; break;
        case 2: sine = -s; cosine = -c; break;
        default: sine = -c; cosine = s; break;
    }
}

Vector rectangular(SystemKind kind, const Vector& v) {
    double s1 = 0, c1 = 1, s2 = 0, c2 = 1;
    switch (kind) {
        case SystemKind::rectangular:
            return v;
        case SystemKind::cylindrical:
            sin_cos_degrees(v[1], s1, c1);
            return {v[0] * c1, v[0] * s1, v[2]};
        case SystemKind::spherical:
            sin_cos_degrees(v[1], s1, c1);
            sin_cos_degrees(v[2], s2, c2);
            return {v[0] * s1 * c2, v[0] * s1 * s2, v[0] * c1};
    }
    return v;
}

std::optional<Vector> rotated(const Vector& p, const Vector& a, const Vector& b, double degrees) {
    const auto k = unit(minus(b, a));
    if (!k) return std::nullopt;
    double s = 0, c = 1;
    sin_cos_degrees(degrees, s, c);
    // Rodrigues: v cos + (k x v) sin + k (k . v)(1 - cos), about the axis through a.
    const Vector v = minus(p, a);
    const Vector kv = cross(*k, v);
    const double kdotv = dot(*k, v);
    Vector result{};
    for (std::size_t i = 0; i < 3; ++i) result[i] = a[i] + v[i] * c + kv[i] * s + (*k)[i] * kdotv * (1 - c);
    return result;
}

}  // namespace meshfile
