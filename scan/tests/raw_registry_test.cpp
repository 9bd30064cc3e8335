// The type tables, the analysers each id adds and the full list's order, as
// they stood before they were derived from the formats' records: ids, names
// and descriptions are stored and shown, the order decides which analyser
// answers first. Formats added since may follow them, never change them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "scan/raw/raw_format.h"
#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"

namespace {

// One row for each id, in id order. Classes are given as text and compared with what ClassName
// reads from the live object, so the table needs neither the analysers' headers nor their types.
struct GoldenType {
  uint32_t id;
  const char* name;
  const char* description;
  // Set in every row, since TheAnalysersEachIdAdds turns it into a string without a null check.
  const char* first;   // the class of the analyser the id adds first
  const char* second;  // and second, or null
};

// id, name, description, the classes its analysers are of
const GoldenType kGoldenTypes[] = {
    {0, "Raw", "Raw", "CustomFileAnalyser", nullptr},
    {1, "3DS", "3DS file", "File3DSAnalyser", nullptr},
    {2, "3GP", "3GP Multimedia file", "File3GPAnalyser", nullptr},
    {3, "ADP", "Access Project file", "FileOLEAnalyser", nullptr},
    {4, "ANI", "ANI file", "FileRIFFAnalyser", nullptr},
    {5, "AI", "Adobe Illustrator file", "FilePDFAnalyser", nullptr},
    {6, "ASF", "Audio Streaming Format file", "FileASFAnalyser", nullptr},
    {7, "AU", "AU file", "FileAUAnalyser", nullptr},
    {8, "AVI", "Audio Video Interleave file", "FileRIFFAnalyser", nullptr},
    {9, "BMP", "Bitmap file", "FileBMPAnalyser", nullptr},
    {10, "CAB", "Cabinet file", "FileCABAnalyser", nullptr},
    {11, "CDR", "COREL Darw file", "FileRIFFAnalyser", nullptr},
    {12, "CHM", "CHM file", "FileCHMAnalyser", nullptr},
    {13, "CLK", "Corel Draw Corel RAVE Image file", "FileRIFFAnalyser", nullptr},
    {14, "CMX", "Corel Draw Vector Image file", "FileRIFFAnalyser", nullptr},
    {15, "CPT", "Corel Photo Paint Image file", "FileCPTAnalyser", nullptr},
    {16, "CRW", "Canon Raw graphics file", "FileCRWAnalyser", nullptr},
    {17, "CSL", "CSL file", "FileRIFFAnalyser", nullptr},
    {18, "CUR", "Cursor file", "FileICOAnalyser", nullptr},
    {19, "DBX", "Outlook Express Email file", "FileDBXAnalyser", nullptr},
    {20, "DLL", "DLL file", "FileEXEAnalyser", nullptr},
    {21, "DOC", "Microsoft Word Document", "FileOLEAnalyser", "FileLowDocAnalyser"},
    {22, "DWG", "AutoCAD Drawing file", "FileDWGAnalyser", nullptr},
    {23, "DXF", "AutoCad DX File", "FileDXFAnalyser", nullptr},
    {24, "EMF", "Enhanced Metafile", "FileEMFAnalyser", nullptr},
    {25, "EPS", "Encapsulated Postscript file", "FileEPSAnalyser", nullptr},
    {26, "EXE", "EXE file", "FileEXEAnalyser", nullptr},
    {27, "FH11", "Freehand 10 file", "FileFH11Analyser", nullptr},
    {28, "GIF", "GIF graphics file", "FileGIFAnalyser", nullptr},
    {29, "GZ", "GZIP compression file", "FileGZAnalyser", nullptr},
    {30, "HLP", "Help file", "FileHLPAnalyser", nullptr},
    {31, "HTM", "HTML Documents file", "FileHTMAnalyser", "FileUnicodeHTMAnalyser"},
    {32, "ICO", "Icon file", "FileICOAnalyser", nullptr},
    {33, "JPG", "JPEG Graphics file", "FileJPGAnalyser", nullptr},
    {34, "LZH", "LZH compression file", "FileLZHAnalyser", nullptr},
    {35, "MAX", "3d Studio Max file", "FileOLEAnalyser", nullptr},
    {36, "MID", "Musical Instrument Digital Interface file", "FileMIDAnalyser", nullptr},
    {37, "MDB", "Access Database file", "FileMDBAnalyser", nullptr},
    {38, "MNY", "Microsoft Money file", "FileMNYAnalyser", nullptr},
    {39, "MOF", "MOF file", "FileOLEAnalyser", nullptr},
    {40, "MOV", "MOV Multimedia file", "FileMOVAnalyser", nullptr},
    {41, "MP3", "MP3 Music file", "FileMP3Analyser", nullptr},
    {42, "MP4", "MP4 Multimedia file", "FileMP4Analyser", nullptr},
    {43, "MPP", "Microsoft Project file", "FileOLEAnalyser", nullptr},
    {44, "OLE", "Compound file", "FileOLEAnalyser", nullptr},
    {45, "ONE", "Microsoft OneNote file", "FileONEAnalyser", nullptr},
    {46, "PDF", "Adobe Portable Document", "FilePDFAnalyser", nullptr},
    {47, "PNG", "Portable Network Graphic file", "FilePNGAnalyser", nullptr},
    {48, "PPT", "Microsoft PowerPoint Presentation file", "FileOLEAnalyser", nullptr},
    {49, "PUB", "Microsoft Publisher Document", "FileOLEAnalyser", nullptr},
    {50, "PSD", "Adobe Photoshop file", "FilePSDAnalyser", nullptr},
    {51, "PSP", "Paint Shop Pro file", "FilePSPAnalyser", nullptr},
    {52, "PST", "Outlook Email file", "FilePSTAnalyser", nullptr},
    {53, "QPW", "QuattroPro 7 File", "FileOLEAnalyser", nullptr},
    {54, "RAR", "RAR compression file", "FileRARAnalyser", nullptr},
    {55, "RIFF", "RIFF Multimedia file", "FileRIFFAnalyser", nullptr},
    {56, "RTF", "Rich Text Document", "FileRTFAnalyser", nullptr},
    {57, "SHW", "Corel Presentation File", "FileOLEAnalyser", "FileWPDAnalyser"},
    {58, "SWF", "ShockWave Flash file", "FileSWFAnalyser", nullptr},
    {59, "TAR", "TAR archive file", "FileTARAnalyser", nullptr},
    {60, "TIF", "Tagged Image File", "FileTIFAnalyser", nullptr},
    {61, "TTF", "True Type Font file", "FileTTFAnalyser", nullptr},
    {62, "VSD", "Microsoft Visio Drawing", "FileOLEAnalyser", nullptr},
    {63, "WAV", "WAVE Multimedia file", "FileRIFFAnalyser", nullptr},
    {64, "WPD", "WordPerfect file", "FileOLEAnalyser", "FileWPDAnalyser"},
    {65, "WPG", "WordPerfect Documents and Graphics v8", "FileOLEAnalyser", "FileWPDAnalyser"},
    {66, "WMF", "WMF Multimedia file", "FileWMFAnalyser", nullptr},
    {67, "XLS", "Microsoft Excel XML Documents", "FileOLEAnalyser", nullptr},
    {68, "ZIP", "Zip compression file", "FileZIPAnalyser", nullptr},
    {69, "7Z", "7-Zip compression file", "File7ZAnalyser", nullptr},
    {70, "HEIC", "High Efficiency Image file", "FileHEICAnalyser", nullptr},
    {71, "CR3", "Canon Raw 3 graphics file", "FileCR3Analyser", nullptr},
    {72, "M4A", "MPEG-4 Audio file", "FileM4AAnalyser", nullptr},
    {73, "WEBP", "WebP graphics file", "FileWEBPAnalyser", nullptr},
    {74, "MKV", "Matroska Multimedia file", "FileMKVAnalyser", nullptr},
    {75, "WEBM", "WebM Multimedia file", "FileWEBMAnalyser", nullptr},
    {76, "FLAC", "Free Lossless Audio Codec file", "FileFLACAnalyser", nullptr},
    {77, "OGG", "Ogg Multimedia file", "FileOGGAnalyser", nullptr},
    {78, "DB", "SQLite Database file", "FileSQLiteAnalyser", nullptr},
    {79, "CR2", "Canon Raw 2 graphics file", "FileCR2Analyser", nullptr},
    {80, "NEF", "Nikon Raw graphics file", "FileNEFAnalyser", nullptr},
    {81, "ARW", "Sony Raw graphics file", "FileARWAnalyser", nullptr},
    {82, "DNG", "Digital Negative graphics file", "FileDNGAnalyser", nullptr},
    {83, "DOCX", "Microsoft Word Open XML Document", "FileOOXMLAnalyser", nullptr},
    {84, "XLSX", "Microsoft Excel Open XML Workbook", "FileOOXMLAnalyser", nullptr},
    {85, "PPTX", "Microsoft PowerPoint Open XML Presentation", "FileOOXMLAnalyser", nullptr},
    {86, "ELF", "ELF executable file", "FileELFAnalyser", nullptr},
    {87, "BZ2", "BZIP2 compression file", "FileBZ2Analyser", nullptr},
    {88, "AIF", "AIFF Audio file", "FileAIFFAnalyser", nullptr},
};
// The order of the full list, not of the ids. A class stands here once however many ids add it:
// FileOLEAnalyser serves DOC, XLS and others but has one place. CustomFileAnalyser must stay the
// last entry, because the test below compares that one with the end of the list and not by index.
const char* const kGoldenFullList[] = {
    "File3DSAnalyser", "File3GPAnalyser", "FileASFAnalyser", "FileAUAnalyser", "FileBMPAnalyser",
    "FileCABAnalyser", "FileCHMAnalyser", "FileCPTAnalyser", "FileCRWAnalyser", "FileDBXAnalyser",
    "FileDWGAnalyser", "FileDXFAnalyser", "FileEMFAnalyser", "FileEPSAnalyser",
    "FileFH11Analyser", "FileGIFAnalyser", "FileGZAnalyser", "FileHLPAnalyser", "FileHTMAnalyser",
    "FileICOAnalyser", "FileJPGAnalyser", "FileLowDocAnalyser", "FileLZHAnalyser",
    "FileMDBAnalyser", "FileMIDAnalyser", "FileMNYAnalyser", "FileMOVAnalyser", "FileMP3Analyser",
    "FileMP4Analyser", "FileOLEAnalyser", "FileONEAnalyser", "FilePDFAnalyser", "FilePNGAnalyser",
    "FilePSDAnalyser", "FilePSPAnalyser", "FilePSTAnalyser", "FileRARAnalyser",
    "FileRIFFAnalyser", "FileRTFAnalyser", "FileSWFAnalyser", "FileTARAnalyser",
    "FileTIFAnalyser", "FileTTFAnalyser", "FileUnicodeHTMAnalyser", "FileWMFAnalyser",
    "FileWPDAnalyser", "FileZIPAnalyser", "File7ZAnalyser", "FileHEICAnalyser", "FileCR3Analyser",
    "FileM4AAnalyser", "FileWEBPAnalyser", "FileMKVAnalyser", "FileWEBMAnalyser",
    "FileFLACAnalyser", "FileOGGAnalyser", "FileSQLiteAnalyser", "FileCR2Analyser",
    "FileNEFAnalyser", "FileARWAnalyser", "FileDNGAnalyser", "FileOOXMLAnalyser",
    "FileEXEAnalyser", "FileELFAnalyser", "FileBZ2Analyser", "FileAIFFAnalyser", "CustomFileAnalyser",
};

// The class's name as the compiler mangles a plain class name: its length, then the name.
std::string ClassName(const IRawFileAnalyser* a) {
  // Dereferencing makes typeid look up the object's own class, not the interface; typeid(a) would
  // give the same pointer type for each analyser. The pointer must not be null, or typeid throws.
  const char* name = typeid(*a).name();
  while (*name >= '0' && *name <= '9') ++name;
  // "16FileRIFFAnalyser" comes out as "FileRIFFAnalyser". Only the leading digits go, so
  // "14File7ZAnalyser" keeps the 7 inside its name. A class in a namespace is mangled with a
  // letter in front and would come back unstripped.
  return name;
}

// Returns the class names in the order the list gives them, with repeats kept, so that comparing
// two vectors checks the classes, their order and their number at once. The names are copies and
// outlive the list, which ends with this call.
std::vector<std::string> ClassesOfType(uint32_t id) {
  CRawFileAnalyserList list;
  AddRawFileAnalyserForType(id, &list);
  std::vector<std::string> classes;
  for (IRawFileAnalyser* a : list) classes.push_back(ClassName(a));
  return classes;
}

TEST(RawRegistry, NamesAndDescriptionsOfEveryId) {
  // The lookups take nothing but an id, so the tables behind them are shared by the tests of this
  // process; the reset has to come before the first lookup.
  ResetRawFileTypeTablesForTests();
  const size_t count = sizeof kGoldenTypes / sizeof kGoldenTypes[0];
  for (size_t i = 0; i < count; ++i) {
    const GoldenType& t = kGoldenTypes[i];
    // With each row at the index of its id there is no gap and no repeat, so the row count is also
    // the first id past the table: 89 rows cover 0 to 88, and the loop below starts at 89. That
    // loop relies on this, hence an ASSERT.
    ASSERT_EQ(i, t.id);
    EXPECT_STREQ(t.name, GetRawFileTypeName(t.id)) << t.id;
    EXPECT_STREQ(t.description, GetRawFileTypeDescription(t.id)) << t.id;
  }
  // Past them only the types registered since.
  for (uint32_t id = uint32_t(count); id < kRawTypeSlots; ++id) {
    // An id that has a record is a later addition and may have any name. One without a record must
    // give an empty string and not null, which EXPECT_STREQ tells apart.
    if (FindRawFormat(id)) continue;
    EXPECT_STREQ("", GetRawFileTypeName(id)) << id;
    EXPECT_STREQ("", GetRawFileTypeDescription(id)) << id;
  }
}

// Compares whole vectors, so a missing, extra or swapped analyser fails. Id 21 must give
// FileOLEAnalyser and then FileLowDocAnalyser, in that order.
TEST(RawRegistry, TheAnalysersEachIdAdds) {
  for (const GoldenType& t : kGoldenTypes) {
    std::vector<std::string> expected = {t.first};
    if (t.second) expected.push_back(t.second);
    EXPECT_EQ(expected, ClassesOfType(t.id)) << t.id;
  }
  // Ids outside the built-in range, starting with the first one after it, get the same single
  // analyser as id 0.
  for (uint32_t id : {BuiltinRawTypeCount() + 1, 999u, kFirstUserRawType, 1999u})
    EXPECT_EQ(std::vector<std::string>{"CustomFileAnalyser"}, ClassesOfType(id)) << id;
}

TEST(RawRegistry, TheFullListInItsOrderWithItsKeys) {
  CRawFileAnalyserList list;
  AddAllRawFileAnalysers(&list);
  const size_t count = sizeof kGoldenFullList / sizeof kGoldenFullList[0];
  // An ASSERT, because the rest needs a filled list: with an empty one, last would still be null
  // when its class is asked for at the end.
  ASSERT_LE(count, list.GetCount()) << "classes added since come before the last";
  EXPECT_EQ(list.GetCount(), kRawAnalyserClassCount);
  size_t i = 0;
  const IRawFileAnalyser* last = nullptr;
  for (IRawFileAnalyser* a : list) {
    last = a;
    // Compares all golden entries but the final one by position. Of 67 entries, indexes 0 to 65
    // are fixed; index 66 may hold a newer class, as additions go between the old ones and
    // CustomFileAnalyser.
    if (i + 1 < count) {
      EXPECT_EQ(kGoldenFullList[i], ClassName(a)) << i;
    }
    // Every built-in class has its key; the user scripts' analyser, last, has none.
    EXPECT_EQ(i + 1 < list.GetCount(), GetRawSignatureKey(a) != nullptr) << i;
    ++i;
  }
  // Checked apart from the loop, since the last position moves with each class added.
  EXPECT_EQ(kGoldenFullList[count - 1], ClassName(last));
}

// What every record must hold for the tables to be read from them.
TEST(RawRegistry, EveryIdRegisteredOnceWithinItsFields) {
  // This is the highest id, not the number of records: id 0 has a record too, so there is one more
  // record than this value.
  const uint32_t last = BuiltinRawTypeCount();
  EXPECT_EQ(last, BuiltinRawTypeCountOfDefaults()) << "the settings' default list ends at the last id";
  // Back to the defaults before the selection is read, so that choices made by another test do not
  // count.
  ResetScanSettingsForTests();
  std::vector<uint32_t> every;
  // Starts at 1: id 0 has a record but is not part of the default selection. The order matters as
  // well, as the vectors are compared element by element.
  for (uint32_t id = 1; id <= last; ++id) every.push_back(id);
  EXPECT_EQ(every, GetScanSettings()->RawSettings.vecRawTypeIds) << "a fresh record selects every built-in type";
  std::vector<int> seen(last + 1, 0);
  size_t formats = 0;
  for (const RawFormat* f : RawFormats()) {
    // Must stop the test, since the id is the index into seen on the next line and a larger one
    // would write past its end.
    ASSERT_LE(f->id, last);
    ++seen[f->id];
    ++formats;
    // Strictly less, because strlen leaves out the closing zero, which needs a place within the
    // size too.
    EXPECT_LT(std::strlen(f->name), size_t(kRawTypeNameSize)) << f->id;
    EXPECT_LT(std::strlen(f->description), size_t(kRawTypeDescriptionSize)) << f->id;
    EXPECT_TRUE(f->first) << f->id;
    // Only formats shown in a tree group need extensions; for the others the pointer may be null.
    if (f->group != kRawTreeNone) {
      EXPECT_TRUE(f->treeExtensions) << f->id;
      // The two texts share one limit of 79 characters. A description of 41, such as that of MID,
      // leaves at most 38 for the extensions.
      EXPECT_LT(std::strlen(f->description) + std::strlen(f->treeExtensions), 80u) << f->id;
    }
  }
  // Checked id by id, because the total alone would miss an id used twice that makes up for one
  // left out.
  for (uint32_t id = 0; id <= last; ++id) EXPECT_EQ(1, seen[id]) << "id " << id << " has one record";
  EXPECT_EQ(size_t(last) + 1, formats);
}

// Goes through the classes by way of the formats, so a class that several formats use is checked
// once for each of them.
TEST(RawRegistry, TheLeftTypesFitTheKeptSet) {
  for (const RawFormat* f : RawFormats())
    for (const RawAnalyserClass* c : {f->first, f->second}) {
      // A format with a single analyser has no second class.
      if (!c) continue;
      // Both or neither: a class that lists left types must also have keptTypes, and one that
      // lists none must not.
      EXPECT_EQ(c->leaveCount > 0, c->keptTypes != nullptr) << f->id;
      for (size_t i = 0; i < c->leaveCount; ++i) {
        // Left ids must lie in the 64 values from 64 to 127: 87 passes, 63 and 128 fail. A format
        // numbered outside that range cannot be listed as left.
        EXPECT_GE(c->leaves[i], 64u);
        EXPECT_LT(c->leaves[i], 128u);
        EXPECT_TRUE(FindRawFormat(c->leaves[i])) << c->leaves[i];
      }
    }
}

}  // namespace
