// The whole-file filter descriptors: filters that replace each file of a
// stream by a record (a mode byte, then the transformed payload or the
// file itself). Looked up by filter id: 12 xlsx, 13 jpeg.
#pragma once

#include <vector>

#include "base/records.h"
#include "filters/filter_jpeg.h"
#include "filters/filter_xlsx.h"

namespace vorn {

struct WholeFilter {
  // The file's record; never fails (mode 0 when the transform does not pay
  // or does not give the file back).
  void (*filter_file)(const u8* data, u64 n, std::vector<u8>* out);
  // The transformed payload alone; false when the file cannot be
  // transformed.
  bool (*encode)(const u8* data, u64 n, std::vector<u8>* out);
  // The file of `size` bytes from its record; false unless exactly `size`
  // bytes come out.
  bool (*unfilter_file)(const u8* data, u64 n, u64 size, std::vector<u8>* out);
};

// The descriptor of filter `id`, or null for filters that are not
// whole-file filters.
inline const WholeFilter* FindWholeFilter(FilterId id) {
  static const WholeFilter kXlsx{XlsxFilterFile, XlsxEncode, XlsxUnfilterFile};
  static const WholeFilter kJpeg{JpegFilterFile, JpegEncode, JpegUnfilterFile};
  if (id == FilterId::kXlsx) return &kXlsx;
  if (id == FilterId::kJpeg) return &kJpeg;
  return nullptr;
}

}  // namespace vorn
