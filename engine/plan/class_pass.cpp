// The classes phase: the extension decides most files without reading
// them; executables, likely worksheets, likely JPEGs and files of unknown
// extension have their head read (in parallel) so that content settles
// their class and sub-kind. Tar archives are classed by their members.
#include "engine/plan/class_pass.h"

#include <algorithm>

#include "engine/plan/parallel_for.h"
#include "filters/classify.h"
#include "filters/detect.h"
#include "filters/filter_jpeg.h"
#include "filters/filter_xlsx.h"

namespace vorn {

namespace {

constexpr u64 kExecutableHead = 4096;
constexpr u64 kNameCheckHead = 512;   // worksheets and JPEGs named as such
constexpr u64 kContentHead = 1 << 20;  // files the extension did not settle
// The name the deflate phase gives every part cut out of a PDF file.
constexpr const char* kPdfStreamPart = "pdf stream";

// Reads through an open handle, within the file's size.
ReadCallback BoundRead(EntryReader::Handle& handle, u64 size) {
  return [&handle, size](u64 offset, u8* buffer, u64 count) {
    if (offset > size || count > size - offset) return false;
    return handle.ReadAt(offset, buffer, count);
  };
}

// Queued files of the text class that are parts named "pdf stream" hold
// page content: they code better as code. True when it made one code.
bool PdfStreamIsCode(Entry& e) {
  if (!e.part || e.file_class != FileClass::kText || e.name != kPdfStreamPart) return false;
  e.file_class = FileClass::kCode;
  return true;
}

// The detectors answer with the byte of a CodeKind or a MediaKind.
SubKind CodeOf(const u8* head, u64 n, const ReadCallback& read) {
  return SubKind::Code(static_cast<CodeKind>(DetectCode(head, n, read)));
}

SubKind SubKindOf(const Entry& e, const u8* head, u64 n, const ReadCallback& read) {
  switch (e.file_class) {
    case FileClass::kExecutable:
      return CodeOf(head, n, read);
    case FileClass::kMedia:
      return SubKind::Media(static_cast<MediaKind>(DetectMediaKind(head, n)));
    case FileClass::kText:
      if (XlsxSheetName(e.name) && LooksLikeXlsxSheet(head, std::min<u64>(n, kNameCheckHead))) {
        return SubKind::Worksheet();
      }
      return SubKind();
    case FileClass::kCompressed:
      return LooksLikeJpeg(head, n) ? SubKind::Jpeg() : SubKind();
    default:
      return SubKind();
  }
}

}  // namespace

Status ClassifyEntries(std::vector<Entry>& entries, EntryReader& reader,
                       const Settings& settings, int threads,
                       std::vector<SubKind>* sub_kind, std::string* error) {
  sub_kind->assign(entries.size(), SubKind());
  std::vector<u32> queue;
  for (u32 i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.folder || e.duplicate_of != kNotDuplicate || e.rebuilt) continue;
    FileClass c;
    if (!ClassByExtension(e.name, &c)) {
      queue.push_back(i);
      continue;
    }
    e.class_source = ClassSource::kExtension;
    e.file_class = c;
    switch (c) {
      case FileClass::kMedia:
        (*sub_kind)[i] = SubKind::Media(static_cast<MediaKind>(MediaKindByExtension(e.name)));
        break;
      case FileClass::kExecutable:
        queue.push_back(i);
        break;
      case FileClass::kText:
        if (XlsxSheetName(e.name)) queue.push_back(i);
        break;
      case FileClass::kCompressed:
        if (JpegName(e.name)) queue.push_back(i);
        break;
      default:
        break;
    }
  }

  std::vector<u8> failed(queue.size(), 0);
  ParallelFor(queue.size(), threads, [&](u64 k) {
    if (CancelRequested(settings.cancel)) return false;
    const u32 i = queue[k];
    Entry& e = entries[i];
    const bool by_extension = e.class_source == ClassSource::kExtension;
    u64 head_size = kContentHead;
    if (by_extension) {
      head_size = e.file_class == FileClass::kExecutable ? kExecutableHead : kNameCheckHead;
    }
    const u64 n = std::min(e.size, head_size);
    std::vector<u8> head(n, 0);
    std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(i);
    if (handle == nullptr || (n != 0 && !handle->ReadAt(0, head.data(), n))) {
      failed[k] = 1;
      return true;
    }
    const ReadCallback read = BoundRead(*handle, e.size);
    if (by_extension) {
      if (PdfStreamIsCode(e)) return true;
    } else {
      e.file_class = Classify(e.name, head.data(), n, &e.class_source);
      PdfStreamIsCode(e);
      if (e.class_source != ClassSource::kExtension && e.file_class != FileClass::kCompressed &&
          IsTar(head.data(), n)) {
        FileClass majority;
        bool textish = false;
        const bool decided = TarMajorityClass(e.size, read, &majority, &textish);
        if (decided && majority == FileClass::kExecutable) {
          e.file_class = FileClass::kExecutable;
          e.class_source = ClassSource::kMembers;
          (*sub_kind)[i] = CodeOf(head.data(), n, read);
          return true;
        }
        if (textish) {
          e.file_class = FileClass::kCode;
          e.class_source = ClassSource::kMembers;
          return true;
        }
      }
    }
    (*sub_kind)[i] = SubKindOf(e, head.data(), n, read);
    return true;
  });

  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  for (u64 k = 0; k < queue.size(); ++k) {
    if (failed[k]) {
      *error = reader.ReadFailure(queue[k], entries[queue[k]].name);
      return Status::kFailed;
    }
  }
  return Status::kOk;
}

}  // namespace vorn
