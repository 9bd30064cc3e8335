// The built-in analysers: archives, packages, compound documents, mail stores,
// databases, images, sound and video, documents, fonts and drawings; each is
// implemented in a file of its own here. Each class's kSignatureKey, defined
// beside its MatchSignature, names a byte that every sector it accepts has.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/raw_analyser.h"

// Types of their own (ids 64 to 127) that an older, more general type's
// analyser leaves to their analysers, and takes as its own type when the
// selection lacks them: so a type list saved before they existed still finds
// those files. Set by the registry alike for every object of one list.
class RawKeptTypes {
 public:
  void Add(uint32_t id) {
    if (id >= 64 && id < 128) m_bits |= 1ULL << (id - 64);
  }
  bool Has(uint32_t id) const { return id >= 64 && id < 128 && (m_bits >> (id - 64) & 1); }

 private:
  uint64_t m_bits = 0;
};

// Archives and packages.
class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileZIPAnalyser() { nAnalyserType = 68; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool MaySizeOnAnyThread() const override { return true; }  // its end-record memo is per thread
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // DOCX: Office Open XML documents
};

// Office Open XML documents: ZIPs of their own type, sized as ZIPs are.
class FileOOXMLAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileOOXMLAnalyser() { nAnalyserType = kRawTypeDOCX; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool MaySizeOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileRARAnalyser() { nAnalyserType = 54; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileTARAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileTARAnalyser() { nAnalyserType = 59; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileGZAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileGZAnalyser() { nAnalyserType = 29; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileLZHAnalyser() { nAnalyserType = 34; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileBZ2Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileBZ2Analyser() { nAnalyserType = kRawTypeBZ2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class File7ZAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File7ZAnalyser() { nAnalyserType = kRawType7Z; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCABAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCABAnalyser() { nAnalyserType = 10; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCHMAnalyser() { nAnalyserType = 12; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileHLPAnalyser() { nAnalyserType = 30; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Programs and libraries.
class FileEXEAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileEXEAnalyser() { nAnalyserType = kRawTypeEXE; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileELFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileELFAnalyser() { nAnalyserType = kRawTypeELF; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Compound documents, mail stores and databases.
class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileOLEAnalyser() { nAnalyserType = 44; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileLowDocAnalyser() { nAnalyserType = 21; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWPDAnalyser() { nAnalyserType = 64; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileONEAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileONEAnalyser() { nAnalyserType = 45; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePSTAnalyser() { nAnalyserType = 52; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDBXAnalyser() { nAnalyserType = 19; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileSQLiteAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileSQLiteAnalyser() { nAnalyserType = kRawTypeSQLite; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMNYAnalyser() { nAnalyserType = 38; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMDBAnalyser() { nAnalyserType = 37; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Images.
class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileBMPAnalyser() { nAnalyserType = 9; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileGIFAnalyser() { nAnalyserType = 28; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileJPGAnalyser() { nAnalyserType = 33; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePNGAnalyser() { nAnalyserType = 47; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileTIFAnalyser() { nAnalyserType = 60; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // camera raws, sized by their own walk
};

class FileICOAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileICOAnalyser() { nAnalyserType = 32; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePSDAnalyser() { nAnalyserType = 50; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FilePSPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePSPAnalyser() { nAnalyserType = 51; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCRWAnalyser() : m_llHeldSector(~0ULL), m_dwHeldSectors(0) {
    nAnalyserType = 16;
    std::memset(m_buffer, 0, sizeof(m_buffer));
  }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;

 private:
  uint8_t m_buffer[1024];    // two sectors of the file
  uint64_t m_llHeldSector;   // device sector in the buffer's first half
  uint32_t m_dwHeldSectors;  // 0, 1 or 2
};

class FileHEICAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileHEICAnalyser() { nAnalyserType = kRawTypeHEIC; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCR3Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCR3Analyser() { nAnalyserType = kRawTypeCR3; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWEBPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWEBPAnalyser() { nAnalyserType = kRawTypeWEBP; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCR2Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCR2Analyser() { nAnalyserType = kRawTypeCR2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileNEFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileNEFAnalyser() { nAnalyserType = kRawTypeNEF; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileARWAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileARWAnalyser() { nAnalyserType = kRawTypeARW; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDNGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDNGAnalyser() { nAnalyserType = kRawTypeDNG; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCPTAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCPTAnalyser() { nAnalyserType = 15; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWMFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWMFAnalyser() { nAnalyserType = 66; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileEMFAnalyser() { nAnalyserType = 24; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Sound, video and animation.
class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileRIFFAnalyser() { nAnalyserType = 55; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // WEBP
};

class FileMP3Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMP3Analyser() { nAnalyserType = 41; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMP4Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMP4Analyser() { nAnalyserType = 42; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // HEIC, CR3, M4A
};

class File3GPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File3GPAnalyser() { nAnalyserType = 2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMOVAnalyser() { nAnalyserType = 40; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileM4AAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileM4AAnalyser() { nAnalyserType = kRawTypeM4A; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMKVAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMKVAnalyser() { nAnalyserType = kRawTypeMKV; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWEBMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWEBMAnalyser() { nAnalyserType = kRawTypeWEBM; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileFLACAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileFLACAnalyser() { nAnalyserType = kRawTypeFLAC; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileOGGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileOGGAnalyser() { nAnalyserType = kRawTypeOGG; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMIDAnalyser() { nAnalyserType = 36; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileAUAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileAUAnalyser() { nAnalyserType = 7; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileASFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileASFAnalyser() { nAnalyserType = 6; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileSWFAnalyser() { nAnalyserType = 58; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Documents, fonts and drawings.
class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePDFAnalyser() { nAnalyserType = 46; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileEPSAnalyser() { nAnalyserType = 25; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileRTFAnalyser() { nAnalyserType = 56; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileHTMAnalyser() { nAnalyserType = 31; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileUnicodeHTMAnalyser() { nAnalyserType = 31; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileTTFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileTTFAnalyser() { nAnalyserType = 61; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileFH11Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileFH11Analyser() { nAnalyserType = 27; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDXFAnalyser() { nAnalyserType = 23; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDWGAnalyser() { nAnalyserType = 22; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class File3DSAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File3DSAnalyser() { nAnalyserType = 1; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Camera raws that are TIFF inside: the type the first sector names (0 for
// none of them), and the walk over all their directories, which stores the size.
uint32_t GetCameraRawType(const uint8_t* sector);
// For tests: how often this thread read a sector's directory to name a raw.
uint64_t CameraRawNamingsForTests();
BOOL WalkCameraRaw(CRawFileInfo* hit, IStorageDevice* device);
// The ISO media family: the type an ftyp box first in the sector names (0 for
// none), whether a sector starts an older QuickTime file, and the box walk
// they all share, which stores the size.
uint32_t GetIsoMediaType(const uint8_t* sector);
bool IsQuickTimeStart(const uint8_t* sector);
BOOL WalkMp4Boxes(CRawFileInfo* hit, IStorageDevice* device);
// The JPEG marker walk from offset 0 of reader; FALSE when it cannot size.
BOOL WalkJpegMarkers(RawFileWindowReader* reader, uint64_t* size);
// A JPEG decoded at the level of its Huffman codes; where its entropy-coded
// data stops decoding, foreign blocks are looked past: the blocks behind are
// tried until one goes on decoding cleanly for a whole block.
const uint32_t kJpegBlockBytes = 4096;  // the unit foreign data comes in, from the file's start
const uint32_t kJpegMaxGapBlocks = 64;  // longest run of foreign blocks looked past
const size_t kJpegMaxBackBoundaries = 8;  // block starts before an error where the foreign data may begin
const uint32_t kJpegMaxTries = 1024;    // continuations tried for one file
const uint32_t kJpegMaxAttempts = 4;    // whole decodes, each without the continuations wrongly taken before
struct JpegPiece {
  uint64_t logical;   // offset in the file put together
  uint64_t physical;  // offset from the file's first sector
};
enum JpegReassemblyOutcome {
  kJpegNotDecodable,  // no frame it reads (lossless, arithmetic-coded, too many blocks to keep)
  kJpegWhole,         // decodes to its end marker in one piece
  kJpegReassembled,   // decodes to its end marker over several pieces
  kJpegBroken,        // stops decoding, no continuation found
};
// pieces receive the file's pieces in order ({0, 0} alone unless reassembled);
// room: bytes from the file's first sector to the device's end.
JpegReassemblyOutcome ReassembleJpeg(RawFileWindowReader* reader, uint64_t room, std::vector<JpegPiece>* pieces,
                                     uint64_t* size);
// MPEG audio: the ID3v2 tag size and the frame headers.
BOOL ReadSynchsafeSize(const uint8_t* bytes, uint32_t* size);
BOOL IsMpegFrameHeader(uint32_t header);
uint32_t GetMpegFrameLength(uint32_t header);

// The forward search for a closing byte pattern.
struct FOOTER_PATTERN {
  uint8_t pattern[64];
  uint32_t length;       // pattern bytes compared, at most 64
  uint64_t searchLimit;  // last offset searched; 0: the maximum raw size
};
BOOL FindFooterPattern(CRawFileInfo* hit, IStorageDevice* device, const FOOTER_PATTERN* footer);
// The offset past a line end (CR LF, LF or CR) at offset of the file that
// starts at startSector; offset itself when none is there.
uint64_t SkipLineEnd(IStorageDevice* device, uint64_t startSector, uint64_t offset);

// Does the sector start an Office Open XML document (its first ZIP member the
// content types or a relationships part)?
bool IsOfficeOpenXmlStart(const uint8_t* sector);
// ZIP and RAR record helpers (the size walks and their tests use them).
BOOL GetZipRecordLength(const uint8_t* record, uint64_t* length);
BOOL IsValidZipRecord(const uint8_t* record);
BOOL IsValidRarBlock(const uint8_t* block, uint32_t available);
BOOL GetRarBlockSize(const uint8_t* block, uint32_t available, uint64_t* size);
