#include "scan/raw_analyser.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/worker.h"
#include "platform/thread_owned.h"
#include "scan/buffer_storage_device.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw/raw_analysers.h"
#include "storage/scan_settings.h"

// ---------------------------------------------------------------- type tables

namespace {

struct BuiltinType {
  uint32_t id;
  const char* name;
  const char* description;
};

const BuiltinType kBuiltinTypes[] = {
    {0, "Raw", "Raw"},
    {1, "3DS", "3DS file"},
    {2, "3GP", "3GP Multimedia file"},
    {3, "ADP", "Access Project file"},
    {4, "ANI", "ANI file"},
    {5, "AI", "Adobe Illustrator file"},
    {6, "ASF", "Audio Streaming Format file"},
    {7, "AU", "AU file"},
    {8, "AVI", "Audio Video Interleave file"},
    {9, "BMP", "Bitmap file"},
    {10, "CAB", "Cabinet file"},
    {11, "CDR", "COREL Darw file"},
    {12, "CHM", "CHM file"},
    {13, "CLK", "Corel Draw Corel RAVE Image file"},
    {14, "CMX", "Corel Draw Vector Image file"},
    {15, "CPT", "Corel Photo Paint Image file"},
    {16, "CRW", "Canon Raw graphics file"},
    {17, "CSL", "CSL file"},
    {18, "CUR", "Cursor file"},
    {19, "DBX", "Outlook Express Email file"},
    {20, "DLL", "DLL file"},
    {21, "DOC", "Microsoft Word Document"},
    {22, "DWG", "AutoCAD Drawing file"},
    {23, "DXF", "AutoCad DX File"},
    {24, "EMF", "Enhanced Metafile"},
    {25, "EPS", "Encapsulated Postscript file"},
    {26, "EXE", "EXE file"},
    {27, "FH11", "Freehand 10 file"},
    {28, "GIF", "GIF graphics file"},
    {29, "GZ", "GZIP compression file"},
    {30, "HLP", "Help file"},
    {31, "HTM", "HTML Documents file"},
    {32, "ICO", "Icon file"},
    {33, "JPG", "JPEG Graphics file"},
    {34, "LZH", "LZH compression file"},
    {35, "MAX", "3d Studio Max file"},
    {36, "MID", "Musical Instrument Digital Interface file"},
    {37, "MDB", "Access Database file"},
    {38, "MNY", "Microsoft Money file"},
    {39, "MOF", "MOF file"},
    {40, "MOV", "MOV Multimedia file"},
    {41, "MP3", "MP3 Music file"},
    {42, "MP4", "MP4 Multimedia file"},
    {43, "MPP", "Microsoft Project file"},
    {44, "OLE", "Compound file"},
    {45, "ONE", "Microsoft OneNote file"},
    {46, "PDF", "Adobe Portable Document"},
    {47, "PNG", "Portable Network Graphic file"},
    {48, "PPT", "Microsoft PowerPoint Presentation file"},
    {49, "PUB", "Microsoft Publisher Document"},
    {50, "PSD", "Adobe Photoshop file"},
    {51, "PSP", "Paint Shop Pro file"},
    {52, "PST", "Outlook Email file"},
    {53, "QPW", "QuattroPro 7 File"},
    {54, "RAR", "RAR compression file"},
    {55, "RIFF", "RIFF Multimedia file"},
    {56, "RTF", "Rich Text Document"},
    {57, "SHW", "Corel Presentation File"},
    {58, "SWF", "ShockWave Flash file"},
    {59, "TAR", "TAR archive file"},
    {60, "TIF", "Tagged Image File"},
    {61, "TTF", "True Type Font file"},
    {62, "VSD", "Microsoft Visio Drawing"},
    {63, "WAV", "WAVE Multimedia file"},
    {64, "WPD", "WordPerfect file"},
    {65, "WPG", "WordPerfect Documents and Graphics v8"},
    {66, "WMF", "WMF Multimedia file"},
    {67, "XLS", "Microsoft Excel XML Documents"},
    {68, "ZIP", "Zip compression file"},
    {kRawType7Z, "7Z", "7-Zip compression file"},
    {kRawTypeHEIC, "HEIC", "High Efficiency Image file"},
    {kRawTypeCR3, "CR3", "Canon Raw 3 graphics file"},
    {kRawTypeM4A, "M4A", "MPEG-4 Audio file"},
    {kRawTypeWEBP, "WEBP", "WebP graphics file"},
    {kRawTypeMKV, "MKV", "Matroska Multimedia file"},
    {kRawTypeWEBM, "WEBM", "WebM Multimedia file"},
    {kRawTypeFLAC, "FLAC", "Free Lossless Audio Codec file"},
    {kRawTypeOGG, "OGG", "Ogg Multimedia file"},
    {kRawTypeSQLite, "DB", "SQLite Database file"},
    {kRawTypeCR2, "CR2", "Canon Raw 2 graphics file"},
    {kRawTypeNEF, "NEF", "Nikon Raw graphics file"},
    {kRawTypeARW, "ARW", "Sony Raw graphics file"},
    {kRawTypeDNG, "DNG", "Digital Negative graphics file"},
    {kRawTypeDOCX, "DOCX", "Microsoft Word Open XML Document"},
    {kRawTypeXLSX, "XLSX", "Microsoft Excel Open XML Workbook"},
    {kRawTypePPTX, "PPTX", "Microsoft PowerPoint Open XML Presentation"},
    {kRawTypeELF, "ELF", "ELF executable file"},
    {kRawTypeBZ2, "BZ2", "BZIP2 compression file"},
};

struct TypeTables {
  RawFileTypeName names[kRawTypeSlots];
  RawFileTypeDescription descriptions[kRawTypeSlots];
  // The full upper-case extension names of ids 1000 on, in id order: a slot
  // holds only 4 characters, so two names alike in those stay apart here.
  std::vector<std::string> userNames;
  TypeTables() { Fill(); }
  void Fill() {
    userNames.clear();
    std::memset(names, 0, sizeof(names));
    std::memset(descriptions, 0, sizeof(descriptions));
    for (const BuiltinType& t : kBuiltinTypes) {
      std::snprintf(names[t.id], kRawTypeNameSize, "%s", t.name);
      std::snprintf(descriptions[t.id], kRawTypeDescriptionSize, "%s", t.description);
    }
  }
};

TypeTables& Tables() {
  static TypeTables tables;
  return tables;
}

}  // namespace

RawFileTypeName* RawFileTypeNames() { return Tables().names; }
RawFileTypeDescription* RawFileTypeDescriptions() { return Tables().descriptions; }

const char* GetRawFileTypeName(uint32_t id) { return id < kRawTypeSlots ? Tables().names[id] : ""; }
const char* GetRawFileTypeDescription(uint32_t id) { return id < kRawTypeSlots ? Tables().descriptions[id] : ""; }

void SetRawFileTypeName(uint32_t id, const char* name) {
  if (id < kFirstUserRawType || id >= kRawTypeSlots || !name) return;
  std::snprintf(Tables().names[id], kRawTypeNameSize, "%s", name);
}

uint32_t GetUserRawTypeId(const char* name) {
  if (!name) return 0;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  std::vector<std::string>& names = Tables().userNames;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == upper) return kFirstUserRawType + uint32_t(i);
  if (names.size() >= kRawTypeSlots - kFirstUserRawType) return 0;
  names.push_back(upper);
  uint32_t id = kFirstUserRawType + uint32_t(names.size() - 1);
  SetRawFileTypeName(id, upper.c_str());
  return id;
}

void ResetRawFileTypeTablesForTests() { Tables().Fill(); }

// ---------------------------------------------------------------- registry

namespace {

typedef IRawFileAnalyser* (*AnalyserFactory)();
template <class T>
IRawFileAnalyser* Make() {
  return new T();
}

// The analysers each id adds, in order; the user scripts' analyser for every
// id of no built-in type.
struct TypeAnalysers {
  AnalyserFactory first;
  AnalyserFactory second;
};

TypeAnalysers AnalysersOfType(uint32_t id) {
  switch (id) {
    case 1: return {Make<File3DSAnalyser>, nullptr};
    case 2: return {Make<File3GPAnalyser>, nullptr};
    case 3: case 35: case 39: case 43: case 44: case 48: case 49: case 53: case 62: case 67:
      return {Make<FileOLEAnalyser>, nullptr};
    case 4: case 8: case 11: case 13: case 14: case 17: case 55: case 63:
      return {Make<FileRIFFAnalyser>, nullptr};
    case 5: case 46: return {Make<FilePDFAnalyser>, nullptr};
    case 6: return {Make<FileASFAnalyser>, nullptr};
    case 7: return {Make<FileAUAnalyser>, nullptr};
    case 9: return {Make<FileBMPAnalyser>, nullptr};
    case 10: return {Make<FileCABAnalyser>, nullptr};
    case 12: return {Make<FileCHMAnalyser>, nullptr};
    case 15: return {Make<FileCPTAnalyser>, nullptr};
    case 16: return {Make<FileCRWAnalyser>, nullptr};
    case 18: case 32: return {Make<FileICOAnalyser>, nullptr};
    case 19: return {Make<FileDBXAnalyser>, nullptr};
    case 21: return {Make<FileOLEAnalyser>, Make<FileLowDocAnalyser>};
    case 22: return {Make<FileDWGAnalyser>, nullptr};
    case 23: return {Make<FileDXFAnalyser>, nullptr};
    case 24: return {Make<FileEMFAnalyser>, nullptr};
    case 25: return {Make<FileEPSAnalyser>, nullptr};
    case 27: return {Make<FileFH11Analyser>, nullptr};
    case 28: return {Make<FileGIFAnalyser>, nullptr};
    case 29: return {Make<FileGZAnalyser>, nullptr};
    case 30: return {Make<FileHLPAnalyser>, nullptr};
    case 31: return {Make<FileHTMAnalyser>, Make<FileUnicodeHTMAnalyser>};
    case 33: return {Make<FileJPGAnalyser>, nullptr};
    case 34: return {Make<FileLZHAnalyser>, nullptr};
    case 36: return {Make<FileMIDAnalyser>, nullptr};
    case 37: return {Make<FileMDBAnalyser>, nullptr};
    case 38: return {Make<FileMNYAnalyser>, nullptr};
    case 40: return {Make<FileMOVAnalyser>, nullptr};
    case 41: return {Make<FileMP3Analyser>, nullptr};
    case 42: return {Make<FileMP4Analyser>, nullptr};
    case 45: return {Make<FileONEAnalyser>, nullptr};
    case 47: return {Make<FilePNGAnalyser>, nullptr};
    case 50: return {Make<FilePSDAnalyser>, nullptr};
    case 51: return {Make<FilePSPAnalyser>, nullptr};
    case 52: return {Make<FilePSTAnalyser>, nullptr};
    case 54: return {Make<FileRARAnalyser>, nullptr};
    case 56: return {Make<FileRTFAnalyser>, nullptr};
    case 57: case 64: case 65: return {Make<FileOLEAnalyser>, Make<FileWPDAnalyser>};
    case 58: return {Make<FileSWFAnalyser>, nullptr};
    case 59: return {Make<FileTARAnalyser>, nullptr};
    case 60: return {Make<FileTIFAnalyser>, nullptr};
    case 61: return {Make<FileTTFAnalyser>, nullptr};
    case 66: return {Make<FileWMFAnalyser>, nullptr};
    case 68: return {Make<FileZIPAnalyser>, nullptr};
    case kRawType7Z: return {Make<File7ZAnalyser>, nullptr};
    case kRawTypeHEIC: return {Make<FileHEICAnalyser>, nullptr};
    case kRawTypeCR3: return {Make<FileCR3Analyser>, nullptr};
    case kRawTypeM4A: return {Make<FileM4AAnalyser>, nullptr};
    case kRawTypeWEBP: return {Make<FileWEBPAnalyser>, nullptr};
    case kRawTypeMKV: return {Make<FileMKVAnalyser>, nullptr};
    case kRawTypeWEBM: return {Make<FileWEBMAnalyser>, nullptr};
    case kRawTypeFLAC: return {Make<FileFLACAnalyser>, nullptr};
    case kRawTypeOGG: return {Make<FileOGGAnalyser>, nullptr};
    case kRawTypeSQLite: return {Make<FileSQLiteAnalyser>, nullptr};
    case kRawTypeCR2: return {Make<FileCR2Analyser>, nullptr};
    case kRawTypeNEF: return {Make<FileNEFAnalyser>, nullptr};
    case kRawTypeARW: return {Make<FileARWAnalyser>, nullptr};
    case kRawTypeDNG: return {Make<FileDNGAnalyser>, nullptr};
    case kRawTypeDOCX: case kRawTypeXLSX: case kRawTypePPTX: return {Make<FileOOXMLAnalyser>, nullptr};
    case kRawTypeDLL: case kRawTypeEXE: return {Make<FileEXEAnalyser>, nullptr};
    case kRawTypeELF: return {Make<FileELFAnalyser>, nullptr};
    case kRawTypeBZ2: return {Make<FileBZ2Analyser>, nullptr};
    default: return {Make<CustomFileAnalyser>, nullptr};  // user-defined types
  }
}

// A built-in class: how to make one, which class it is and its signature key.
struct BuiltinAnalyser {
  AnalyserFactory make;
  const std::type_info* type;
  const RawSignatureKey* key;
};
template <class T>
constexpr BuiltinAnalyser Keyed() {
  return {Make<T>, &typeid(T), &T::kSignatureKey};
}

// One of each analyser class, in the registry's order of the full set; the
// user scripts' analyser comes last, with no key: its scripts look anywhere.
const BuiltinAnalyser kAllAnalysers[] = {
    Keyed<File3DSAnalyser>(), Keyed<File3GPAnalyser>(), Keyed<FileASFAnalyser>(),
    Keyed<FileAUAnalyser>(), Keyed<FileBMPAnalyser>(), Keyed<FileCABAnalyser>(),
    Keyed<FileCHMAnalyser>(), Keyed<FileCPTAnalyser>(), Keyed<FileCRWAnalyser>(),
    Keyed<FileDBXAnalyser>(), Keyed<FileDWGAnalyser>(), Keyed<FileDXFAnalyser>(),
    Keyed<FileEMFAnalyser>(), Keyed<FileEPSAnalyser>(), Keyed<FileFH11Analyser>(),
    Keyed<FileGIFAnalyser>(), Keyed<FileGZAnalyser>(), Keyed<FileHLPAnalyser>(),
    Keyed<FileHTMAnalyser>(), Keyed<FileICOAnalyser>(), Keyed<FileJPGAnalyser>(),
    Keyed<FileLowDocAnalyser>(), Keyed<FileLZHAnalyser>(), Keyed<FileMDBAnalyser>(),
    Keyed<FileMIDAnalyser>(), Keyed<FileMNYAnalyser>(), Keyed<FileMOVAnalyser>(),
    Keyed<FileMP3Analyser>(), Keyed<FileMP4Analyser>(), Keyed<FileOLEAnalyser>(),
    Keyed<FileONEAnalyser>(), Keyed<FilePDFAnalyser>(), Keyed<FilePNGAnalyser>(),
    Keyed<FilePSDAnalyser>(), Keyed<FilePSPAnalyser>(), Keyed<FilePSTAnalyser>(),
    Keyed<FileRARAnalyser>(), Keyed<FileRIFFAnalyser>(), Keyed<FileRTFAnalyser>(),
    Keyed<FileSWFAnalyser>(), Keyed<FileTARAnalyser>(), Keyed<FileTIFAnalyser>(),
    Keyed<FileTTFAnalyser>(), Keyed<FileUnicodeHTMAnalyser>(), Keyed<FileWMFAnalyser>(),
    Keyed<FileWPDAnalyser>(), Keyed<FileZIPAnalyser>(), Keyed<File7ZAnalyser>(),
    Keyed<FileHEICAnalyser>(), Keyed<FileCR3Analyser>(), Keyed<FileM4AAnalyser>(),
    Keyed<FileWEBPAnalyser>(), Keyed<FileMKVAnalyser>(), Keyed<FileWEBMAnalyser>(),
    Keyed<FileFLACAnalyser>(), Keyed<FileOGGAnalyser>(), Keyed<FileSQLiteAnalyser>(),
    Keyed<FileCR2Analyser>(), Keyed<FileNEFAnalyser>(), Keyed<FileARWAnalyser>(), Keyed<FileDNGAnalyser>(),
    Keyed<FileOOXMLAnalyser>(), Keyed<FileEXEAnalyser>(), Keyed<FileELFAnalyser>(),
    Keyed<FileBZ2Analyser>(),
    {Make<CustomFileAnalyser>, &typeid(CustomFileAnalyser), nullptr},
};

static_assert(sizeof kAllAnalysers / sizeof kAllAnalysers[0] == kRawAnalyserClassCount,
              "the class count the signature plan is sized for");

struct ProcessList {
  CRawFileAnalyserList list;
  ProcessList() { AddAllRawFileAnalysers(&list); }
};

ProcessList& TheList() {
  static ProcessList p;
  return p;
}

}  // namespace

CRawFileAnalyserList* GetRawFileAnalyserList() { return &TheList().list; }

void ClearRawFileAnalyserList(CRawFileAnalyserList* list) {
  if (list) list->Clear();
}

void RebuildRawFileAnalyserList(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids) {
  ClearRawFileAnalyserList(list);
  AddRawFileAnalysersForTypes(list, ids);
  if (!list) return;
  // The options list only built-in types, so the user's scripts join every
  // search that finds one it can load.
  if (list->FindByAnalyserType(-1)) return;
  CustomFileAnalyser* custom = new CustomFileAnalyser();
  if (custom->HasScripts()) list->Add(custom);
  else delete custom;
}

namespace {

// Does the selection hold an id that adds the analyser of type id?
bool SelectsAnalyserOf(uint32_t id, const std::vector<uint32_t>& selection) {
  const AnalyserFactory own = AnalysersOfType(id).first;
  for (uint32_t s : selection)
    if (AnalysersOfType(s).first == own) return true;
  return false;
}

// The newer types whose sectors an older type's analyser leaves to theirs;
// a selection without their analyser has the older one keep those files.
void KeepWhatTheSelectionLacks(IRawFileAnalyser* a, const std::vector<uint32_t>& selection) {
  static const struct {
    int32_t general;
    uint32_t specific;
  } kLeft[] = {{68, kRawTypeDOCX}, {60, kRawTypeCR2},  {60, kRawTypeNEF},  {60, kRawTypeARW}, {60, kRawTypeDNG},
               {55, kRawTypeWEBP}, {42, kRawTypeHEIC}, {42, kRawTypeCR3}, {42, kRawTypeM4A}};
  static_assert(kBuiltinRawTypeCount < 128, "the kept types' ids fit the set");
  RawKeptTypes* kept = nullptr;
  if (FileZIPAnalyser* z = dynamic_cast<FileZIPAnalyser*>(a)) kept = &z->keptTypes;
  else if (FileTIFAnalyser* t = dynamic_cast<FileTIFAnalyser*>(a)) kept = &t->keptTypes;
  else if (FileRIFFAnalyser* r = dynamic_cast<FileRIFFAnalyser*>(a)) kept = &r->keptTypes;
  else if (FileMP4Analyser* m = dynamic_cast<FileMP4Analyser*>(a)) kept = &m->keptTypes;
  if (!kept) return;
  for (const auto& l : kLeft)
    if (a->nAnalyserType == l.general && !SelectsAnalyserOf(l.specific, selection)) kept->Add(l.specific);
}

void AddAnalysersOfType(uint32_t id, const std::vector<uint32_t>& selection, CRawFileAnalyserList* list) {
  TypeAnalysers t = AnalysersOfType(id);
  for (AnalyserFactory make : {t.first, t.second}) {
    if (!make) continue;
    IRawFileAnalyser* a = make();
    KeepWhatTheSelectionLacks(a, selection);
    list->Add(a);
  }
}

}  // namespace

void AddRawFileAnalysersForTypes(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids) {
  if (!list || !ids) return;
  for (uint32_t id : *ids) AddAnalysersOfType(id, *ids, list);
}

void AddRawFileAnalyserForType(uint32_t id, CRawFileAnalyserList* list) {
  if (!list) return;
  AddAnalysersOfType(id, std::vector<uint32_t>{id}, list);
}

void AddAllRawFileAnalysers(CRawFileAnalyserList* list) {
  if (!list) return;
  for (const BuiltinAnalyser& b : kAllAnalysers) list->Add(b.make());
}

const RawSignatureKey* GetRawSignatureKey(const IRawFileAnalyser* analyser) {
  if (!analyser) return nullptr;
  const std::type_info& type = typeid(*analyser);
  for (const BuiltinAnalyser& b : kAllAnalysers)
    if (*b.type == type) return b.key;
  return nullptr;
}

void ResetRawFileAnalyserListForTests() {
  CRawFileAnalyserList* list = GetRawFileAnalyserList();
  list->Clear();
  AddAllRawFileAnalysers(list);
}

// ---------------------------------------------------------------- window reader

namespace {

// One per thread: size walks run on several threads at once.
uint8_t* WindowBuffer() {
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(RawFileWindowReader::kBufferSectors) * 512]};
  };
  return ThreadOwned<Buffer>().bytes.get();
}

}  // namespace

void ResetRawFileWindowBufferForTests() {
  std::memset(WindowBuffer(), 0xA5, size_t(RawFileWindowReader::kBufferSectors) * 512);
}

void RawFileWindowReader::Attach(IStorageDevice* device, uint64_t startSector) {
  m_device = device;
  m_llStartSector = startSector;
  m_llLoadedWindow = -1;
  m_dwLoadedBytes = 0;
  m_bInSteps = false;
  m_dwCopiedSectors = 0;
}

void RawFileWindowReader::AttachInSteps(IStorageDevice* device, uint64_t startSector) {
  Attach(device, startSector);
  m_bInSteps = true;
}

const uint8_t* RawFileWindowReader::GetBytesAt(uint64_t offset, uint32_t* held) {
  const uint8_t* p = GetBytesAt(offset);
  const uint32_t position = uint32_t(offset & 0x7FFFF);
  uint32_t end = m_dwLoadedBytes < uint32_t(kWindowBytes) ? m_dwLoadedBytes : uint32_t(kWindowBytes);
  if (p && m_dwCopiedSectors < kBufferSectors && (m_dwCopiedSectors - 1) * 512 < end)
    end = (m_dwCopiedSectors - 1) * 512;
  *held = p && position < end ? end - position : 0;
  return p;
}

bool RawFileWindowReader::CopyThrough(uint32_t position) {
  uint32_t want = (position / 512 + 2 + kStepSectors - 1) / kStepSectors * kStepSectors;
  if (want > kBufferSectors) want = kBufferSectors;
  if (want <= m_dwCopiedSectors) return true;
  const uint64_t first = m_llStartSector + uint64_t(m_llLoadedWindow) * kWindowSectors;
  if (!m_device->ReadSectors(WindowBuffer() + size_t(m_dwCopiedSectors) * 512, first + m_dwCopiedSectors,
                             want - m_dwCopiedSectors))
    return false;
  m_dwCopiedSectors = want;
  return true;
}

const uint8_t* RawFileWindowReader::GetBytesAt(uint64_t offset) {
  if (!m_device) return nullptr;
  uint64_t window = offset >> 19;
  uint32_t position = uint32_t(offset & 0x7FFFF);
  uint8_t* buffer = WindowBuffer();
  if (m_llLoadedWindow >= 0 && window == uint64_t(m_llLoadedWindow)) {
    if (position >= m_dwLoadedBytes) return nullptr;
    return m_dwCopiedSectors >= kBufferSectors || CopyThrough(position) ? buffer + position : nullptr;
  }

  // Windows of a file that cannot lie on any device of 64-bit sector numbers.
  if (window > (~0ULL - m_llStartSector) / kWindowSectors) return nullptr;
  uint64_t first = m_llStartSector + window * kWindowSectors;
  uint64_t count = kBufferSectors;
  // A window that a view of the ring holds whole: a read of all of it would
  // succeed, and so does any read of a part.
  const CBufferRingView* view = m_bInSteps ? dynamic_cast<const CBufferRingView*>(m_device) : nullptr;
  if (view && view->Holds(first, kBufferSectors)) {
    m_llLoadedWindow = int64_t(window);
    m_dwLoadedBytes = uint32_t(kBufferSectors * 512);
    m_dwCopiedSectors = 0;
    return CopyThrough(position) ? buffer + position : nullptr;
  }
  if (!m_device->ReadSectors(buffer, first, count)) {
    // Near the end of the device: read only what is left of it.
    uint64_t total = m_device->GetTotalSectors();
    if (first >= total) return nullptr;
    count = total - first < kBufferSectors ? total - first : kBufferSectors;
    if (!m_device->ReadSectors(buffer, first, count)) return nullptr;
  } else {
    // A device that clips at its end sets out to read only up to its end;
    // what lies past it is not this file's.
    uint64_t total = m_device->GetTotalSectors();
    if (first >= total) count = 0;
    else if (total - first < count) count = total - first;
  }
  // Bytes past what was read belong to whatever the buffer held before.
  std::memset(buffer + count * 512, 0, size_t(kBufferSectors - count) * 512);
  m_llLoadedWindow = int64_t(window);
  m_dwLoadedBytes = uint32_t(count * 512);
  m_dwCopiedSectors = kBufferSectors;
  return position < m_dwLoadedBytes ? buffer + position : nullptr;
}

// ---------------------------------------------------------------- walk helpers

namespace {
thread_local uint32_t t_sizingDepth = 0;
thread_local uint64_t t_sizingEpoch = 0;
}  // namespace

void RawSizingScope::BeginRawSizingScope() {
  static std::atomic<uint64_t> epochs{0};
  if (t_sizingDepth++ == 0) t_sizingEpoch = ++epochs;
}

void RawSizingScope::EndRawSizingScope() {
  if (t_sizingDepth > 0 && --t_sizingDepth == 0) t_sizingEpoch = 0;
}

uint64_t RawSizingEpoch() { return t_sizingEpoch; }

RawSizingWithoutMemo::RawSizingWithoutMemo() : m_saved(t_sizingEpoch) { t_sizingEpoch = 0; }
RawSizingWithoutMemo::~RawSizingWithoutMemo() { t_sizingEpoch = m_saved; }

uint64_t RawMaxFileSize() { return GetScanSettings()->RawSettings.llMaxRawFileSize; }

void RawWalkPump(uint64_t record) {
  if (record % 10 == 0) lmx::PumpOneMessage();
}

IRawFileAnalyser* FindMatchingAnalyser(const CRawFileAnalyserList& list, const CRawFileInfo* hit,
                                       IStorageDevice* device) {
  if (!hit) return nullptr;
  const uint32_t id = hit->dwAnalyserType & 0xFFFF;
  std::vector<IRawFileAnalyser*> family;
  for (IRawFileAnalyser* a : list)
    if ((static_cast<uint32_t>(a->nAnalyserType) & 0xFFFF) == id) family.push_back(a);
  if (family.size() < 2 || !device) return family.empty() ? nullptr : family.front();
  std::vector<uint8_t> sector(512);
  if (!device->ReadSectors(sector.data(), hit->llStartSector, 1)) return family.front();
  for (IRawFileAnalyser* a : family) {
    CRawFileInfo probe = *hit;
    probe.llFileSize = 0;
    probe.dwFileType = 0;
    try {
      if (a->MatchSignature(sector.data(), &probe)) return a;
    } catch (...) {
    }
  }
  return family.front();
}
