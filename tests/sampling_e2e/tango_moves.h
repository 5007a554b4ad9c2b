#pragma once
// The places a Tango stage controller was sent to, read back from the commands the stage
// simulator recorded.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qor::sampling_e2e {

// The places the Tango controller was sent to, from where it stood: relative moves of all axes
// ("mor dx dy dz"), of one axis ("mor x d"), "m" (the last relative move again) and absolute
// moves ("moa x y z").
inline std::vector<std::pair<double, double>> Targets(const std::vector<std::string>& commands, double x,
                                                      double y) {
    std::vector<std::pair<double, double>> out;
    double dx = 0, dy = 0;
    for (const std::string& c : commands) {
        std::istringstream in(c);
        std::string word, axis;
        in >> word;
        if (word == "mor" || word == "moa") {
            const bool relative = word == "mor";
            std::istringstream probe(c.substr(3));
            probe >> axis;
            if (axis == "x" || axis == "y" || axis == "z") {
                double d = 0;
                if (!(probe >> d)) continue;
                if (axis == "z") { // no X or Y place; the repeat memory holds Z alone
                    if (relative) dx = dy = 0;
                    continue;
                }
                double& v = axis == "x" ? x : y;
                if (relative) {
                    (axis == "x" ? dx : dy) = d, (axis == "x" ? dy : dx) = 0;
                    v += d;
                } else {
                    v = d;
                }
            } else {
                double a = 0, b = 0;
                if (!(in >> a >> b)) continue;
                if (relative)
                    dx = a, dy = b, x += a, y += b;
                else
                    x = a, y = b;
            }
        } else if (word == "m") {
            x += dx, y += dy;
        } else {
            continue;
        }
        out.emplace_back(x, y);
    }
    return out;
}

} // namespace qor::sampling_e2e
