#pragma once
// Limits on what a caller may send: larger documents, elements with more attributes and longer lists are
// refused with a message before any work is done for them.

namespace cfrules {

inline constexpr int kMaxDocumentBytes = 1024 * 1024;
inline constexpr int kMaxAttributesPerElement = 256;
inline constexpr int kMaxListEntries = 10000;

} // namespace cfrules
