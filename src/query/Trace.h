// The trace hook of the queries, defined with the exports.
#ifndef DEVICEINFOPARSER_TRACE_H
#define DEVICEINFOPARSER_TRACE_H

namespace dip {

// Takes a format with one "%s" and the text for it. Tracing has no effect: the body is empty.
void TraceLog(const char* pszFormat, const char* pszText);

}  // namespace dip

#endif  // DEVICEINFOPARSER_TRACE_H
