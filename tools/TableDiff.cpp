// The differences between two loaded device tables.
#include "TableDiff.h"

namespace tool {

// Walks both tables side by side, as in a merge, and records what is on one side only or differs.
// Ids found in both lead to a second walk of the same kind over their settings. Both walks rely on
// the tables and records iterating in ByteWiseLess order. The pRecord pointers refer into a and b,
// so the tables must outlive the result unmodified.
std::vector<CChange> CompareTables(const dip::DeviceTable& a, const dip::DeviceTable& b)
{
    std::vector<CChange> vec;
    auto itA = a.begin();
    auto itB = b.begin();
    const dip::ByteWiseLess less;
    while (itA != a.end() || itB != b.end()) {
        // The end tests come first so that no end iterator is dereferenced. With ids 1, 3 in a and
        // 2, 3 in b: 1 is removed, 2 is added, then 3 meets 3.
        if (itB == b.end() || (itA != a.end() && less(itA->first, itB->first))) {
            vec.push_back({'-', true, std::string(itA->first), {}, {}, {}, &itA->second});
            ++itA;
        } else if (itA == a.end() || less(itB->first, itA->first)) {
            vec.push_back({'+', true, std::string(itB->first), {}, {}, {}, &itB->second});
            ++itB;
        } else {
            // Neither id is less than the other, so they are the same, and itA's id serves for
            // both sides below.
            const dip::DeviceRecord& ra = itA->second;
            const dip::DeviceRecord& rb = itB->second;
            auto sa = ra.begin();
            auto sb = rb.begin();
            while (sa != ra.end() || sb != rb.end()) {
                if (sb == rb.end() || (sa != ra.end() && less(sa->first, sb->first))) {
                    vec.push_back({'-', false, std::string(itA->first), std::string(sa->first), std::string(sa->second), {}, nullptr});
                    ++sa;
                } else if (sa == ra.end() || less(sb->first, sa->first)) {
                    vec.push_back({'+', false, std::string(itA->first), std::string(sb->first), {}, std::string(sb->second), nullptr});
                    ++sb;
                } else {
                    // Equal values add nothing, so a device with identical settings leaves no
                    // trace in the result.
                    if (sa->second != sb->second)
                        vec.push_back({'~', false, std::string(itA->first), std::string(sa->first), std::string(sa->second),
                                   std::string(sb->second), nullptr});
                    ++sa;
                    ++sb;
                }
            }
            ++itA;
            ++itB;
        }
    }
    return vec;
}

}  // namespace tool
