// The trace hook of the queries.
#ifndef DEVICEINFOPARSER_TRACELOG_H
#define DEVICEINFOPARSER_TRACELOG_H

// Takes a format with one "%s" and the text for it. Tracing has no effect: the body is empty.
void TraceLog(const char* pszFormat, const char* pszText);

#endif  // DEVICEINFOPARSER_TRACELOG_H
