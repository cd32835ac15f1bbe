// What a profile file holds, line by line, as the reader classifies it: the receiver of a read.
#ifndef DEVICEINFOPARSER_PROFILEENTRIES_H
#define DEVICEINFOPARSER_PROFILEENTRIES_H

#include <cstddef>
#include <cstdint>

namespace dip {

// A name, key or value of a line as the profile functions deliver it: white space trimmed at
// both ends, cut at a NUL; at most the reader's text limit (64 KiB) kept, bMore when it went on.
struct ProfileText
{
    const char* p = "";
    size_t n = 0;
    bool bMore = false;
};

// Told what each line of a profile file is, in file order, as the reader classifies it; the
// views are valid only during the call. Line numbers are 1-based (0: beyond 2^32-1).
class IProfileEntries
{
public:
    // A section header. bReadable: a section read can find it under this name (it is not longer
    // than kept and the code page represents it). An empty name ("[]") is reported too; it is not
    // listed. Answers whether the lines of this section are wanted (OnLine is called for them).
    virtual bool OnSection(const ProfileText& name, bool bReadable, uint32_t nLine) = 0;
    // A line that a section read delivers ("key", or "key=value" when bEquals), of the section of
    // the latest OnSection that answered true; before any header: the lines before the first header
    // (always reported).
    virtual void OnLine(const ProfileText& key, bool bEquals, const ProfileText& value, uint32_t nLine) = 0;
    // The text ended.
    virtual void OnEnd() = 0;

protected:
    ~IProfileEntries() = default;
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_PROFILEENTRIES_H
