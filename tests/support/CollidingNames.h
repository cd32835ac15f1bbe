// Section names made to flood a hash index: names that all fall into one slot of the unkeyed
// multiply-and-shift hash the profile reader's section index used before it was keyed, and
// ordinary names of the same length and alphabet to compare them with. Nothing but the standard
// library: the tests and the benchmarks share it.
#ifndef DEVICEINFOPARSER_COLLIDINGNAMES_H
#define DEVICEINFOPARSER_COLLIDINGNAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace floodnames {

// Length of every generated name, and the low bits of the former hash that colliding names share:
// one slot of every index of up to 2^kCollidingBits slots (at most half full: 131,072 names).
constexpr size_t kNameLength = 16;
constexpr unsigned kCollidingBits = 18;

// The former unkeyed hash of a section name (ASCII letters folded to lower case).
uint64_t FormerNameHash(const char* p, size_t n);

// nNames distinct names of kNameLength lower-case letters and digits whose FormerNameHash agree in
// the low kCollidingBits bits. Deterministic; about half a second per 100,000 names.
std::vector<std::string> CollidingNames(size_t nNames);

// nNames distinct names of the same length and alphabet, drawn from a fixed seed.
std::vector<std::string> OrdinaryNames(size_t nNames);

// INI text with one section per name, the i-th holding the line "n=<i>", CR LF line ends.
std::string SectionsText(const std::vector<std::string>& vecNames);

}  // namespace floodnames

#endif  // DEVICEINFOPARSER_COLLIDINGNAMES_H
