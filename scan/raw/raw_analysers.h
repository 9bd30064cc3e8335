// The built-in analysers of archives, packages, compound documents, mail
// stores and databases; each is implemented in a file of its own here.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

// Archives and packages.
class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  FileZIPAnalyser() { nAnalyserType = 68; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  FileRARAnalyser() { nAnalyserType = 54; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileTARAnalyser : public IRawFileAnalyser {
 public:
  FileTARAnalyser() { nAnalyserType = 59; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileGZAnalyser : public IRawFileAnalyser {
 public:
  FileGZAnalyser() { nAnalyserType = 29; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  FileLZHAnalyser() { nAnalyserType = 34; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCABAnalyser : public IRawFileAnalyser {
 public:
  FileCABAnalyser() { nAnalyserType = 10; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  FileCHMAnalyser() { nAnalyserType = 12; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  FileHLPAnalyser() { nAnalyserType = 30; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Compound documents, mail stores and databases.
class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  FileOLEAnalyser() { nAnalyserType = 44; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  FileLowDocAnalyser() { nAnalyserType = 21; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  FileWPDAnalyser() { nAnalyserType = 64; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileONEAnalyser : public IRawFileAnalyser {
 public:
  FileONEAnalyser() { nAnalyserType = 45; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  FilePSTAnalyser() { nAnalyserType = 52; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  FileDBXAnalyser() { nAnalyserType = 19; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  FileMNYAnalyser() { nAnalyserType = 38; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  FileMDBAnalyser() { nAnalyserType = 37; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// ZIP and RAR record helpers (the size walks and their tests use them).
BOOL GetZipRecordLength(const uint8_t* record, uint64_t* length);
BOOL IsValidZipRecord(const uint8_t* record);
BOOL IsValidRarBlock(const uint8_t* block, uint32_t available);
BOOL GetRarBlockSize(const uint8_t* block, uint32_t available, uint64_t* size);
