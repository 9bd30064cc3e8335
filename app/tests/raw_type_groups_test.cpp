// The type tree's groups as they stood before they were derived from the
// formats' records: each group's rows, texts and ids, in tree order.
#include <gtest/gtest.h>

#include <cstring>

#include "app/findsearch/raw_type_groups.h"

namespace {

// One expected row: the text as the tree shows it and the id that identifies the type.
struct GoldenRow {
  const char* text;
  uint32_t id;
};

// The order is that of the tree and follows neither ids nor extensions strictly: id 79 stands
// between 15 and 16. Sorting this table would break the comparison, which goes row by row.
const GoldenRow kGraphics[] = {
    {"3d Studio Max file(.max)", 35},
    {"ANI file(.ani)", 4},
    {"Adobe Illustrator file(.ai)", 5},
    {"Bitmap file(.bmp)", 9},
    {"COREL Darw file(.cdr)", 11},
    {"Corel Draw Corel RAVE Image file(.clk)", 13},
    {"Corel Draw Vector Image file(.cmx)", 14},
    {"Corel Photo Paint Image file(.cpt)", 15},
    {"Canon Raw 2 graphics file(.cr2)", 79},
    {"Canon Raw 3 graphics file(.cr3)", 71},
    {"Canon Raw graphics file(.crw)", 16},
    {"Cursor file(.cur)", 18},
    {"Digital Negative graphics file(.dng)", 82},
    {"AutoCAD Drawing file(.dwg)", 22},
    {"AutoCad DX File(.dxf)", 23},
    {"Enhanced Metafile(.emf)", 24},
    {"Encapsulated Postscript file(.eps)", 25},
    {"Freehand 10 file(.fh11)", 27},
    {"GIF graphics file(.gif)", 28},
    {"High Efficiency Image file(.heic)", 70},
    {"Icon file(.ico)", 32},
    {"Sony Raw graphics file(.arw)", 81},
    {"JPEG Graphics file(.jpg.jpeg)", 33},
    {"Nikon Raw graphics file(.nef)", 80},
    {"Portable Network Graphic file(.png)", 47},
    {"Adobe Photoshop file(.psd)", 50},
    {"Paint Shop Pro file(.psp)", 51},
    {"QuattroPro 7 File(.qpw)", 53},
    {"Corel Presentation File(.shw)", 57},
    {"Tagged Image File(.tif)", 60},
    {"WebP graphics file(.webp)", 73},
};
// Ids are unique across all the tables, not per group; 83 to 85 belong to types here, while 82 is
// in Graphics and 86 in Programs.
const GoldenRow kDocuments[] = {
    {"Microsoft Word Document(.doc)", 21},
    {"Microsoft Word Open XML Document(.docx)", 83},
    {"Help file(.hlp)", 30},
    {"HTML Documents file(.htm.html)", 31},
    {"MOF file(.mof)", 39},
    {"Microsoft Project file(.mpp)", 43},
    {"Microsoft OneNote file(.one)", 45},
    {"Adobe Portable Document(.pdf)", 46},
    {"Microsoft PowerPoint Presentation file(.ppt)", 48},
    {"Microsoft PowerPoint Open XML Presentation(.pptx)", 85},
    {"Microsoft Publisher Document(.pub)", 49},
    {"Rich Text Document(.rtf)", 56},
    {"True Type Font file(.ttf)", 61},
    {"Microsoft Visio Drawing(.vsd)", 62},
    {"WordPerfect file(.wpd)", 64},
    {"WordPerfect Documents and Graphics v8(.wpg)", 65},
    {"Microsoft Excel XML Documents(.xls)", 67},
    {"Microsoft Excel Open XML Workbook(.xlsx)", 84},
};
const GoldenRow kArchives[] = {
    {"3DS file (.3ds)", 1},
    {"7-Zip compression file(.7z)", 69},
    {"BZIP2 compression file(.bz2)", 87},
    {"Cabinet file(.cab)", 10},
    {"CHM file(.chm)", 12},
    {"CSL file(.csl)", 17},
    {"GZIP compression file(.gz)", 29},
    {"LZH compression file(.lzh)", 34},
    {"RAR compression file(.rar)", 54},
    {"TAR archive file(.tar)", 59},
    {"Zip compression file(.zip)", 68},
};
// Texts are compared byte for byte, including case, blanks and the extension in brackets.
const GoldenRow kMultimedia[] = {
    {"3GP Multimedia file(.3gp)", 2},
    {"AIFF Audio file(.aif)", 88},
    {"Audio Streaming Format file(.asf)", 6},
    {"AU file(.au)", 7},
    {"Free Lossless Audio Codec file(.flac)", 76},
    {"Audio Video Interleave file(.avi)", 8},
    {"Musical Instrument Digital Interface file(.mid)", 36},
    {"Matroska Multimedia file(.mkv)", 74},
    {"MOV Multimedia file(.mov)", 40},
    {"MP3 Music file(.mp3)", 41},
    {"MP4 Multimedia file(.mp4)", 42},
    {"MPEG-4 Audio file(.m4a)", 72},
    {"Ogg Multimedia file(.ogg)", 77},
    {"ShockWave Flash file(.swf)", 58},
    {"WAVE Multimedia file(.wav)", 63},
    {"WebM Multimedia file(.webm)", 75},
    {"WMF Multimedia file(.wmf)", 66},
};
const GoldenRow kEmail[] = {
    {"Outlook Express Email file(.dbx)", 19},
    {"Outlook Email file(.pst)", 52},
};
const GoldenRow kDatabases[] = {
    {"Access Project file(.adp)", 3},
    {"Access Database file(.mdb)", 37},
    {"Microsoft Money file(.mny)", 38},
    {"SQLite Database file(.db)", 78},
};
const GoldenRow kPrograms[] = {
    {"DLL file(.dll)", 20},
    {"ELF executable file(.elf)", 86},
    {"EXE file(.exe)", 26},
};

// One expected group. rows points into one of the tables above, which are static, and count is
// needed because a pointer does not know its length.
struct GoldenGroup {
  const char* name;
  const char* sampleFile;
  const GoldenRow* rows;
  int count;
};
// The highest id in the tables, that of .aif. A type added later needs a greater id to be passed
// over. Ids 44 and 55 are in no table, so a row bearing one of them would be compared and fail.
const uint32_t kLastGoldenId = 88;

// The element count is taken from the array itself, 4 for kDatabases for instance, so it follows
// when a row is added. This works only with the array's own name, not with a pointer to it.
#define GROUP(name, sample, table) {name, sample, table, int(sizeof table / sizeof table[0])}
const GoldenGroup kGoldenGroups[] = {
    GROUP("Graphics", "file.bmp", kGraphics),
    GROUP("Documents", "file.doc", kDocuments),
    GROUP("Archives", "file.cab", kArchives),
    GROUP("Multimedia", "file.wav", kMultimedia),
    GROUP("Email", "file.pst", kEmail),
    GROUP("Databases and Financials", "file.mdb", kDatabases),
    GROUP("Programs", "file.exe", kPrograms),
};
#undef GROUP

TEST(RawTypeGroups, EveryGroupsRowsInTreeOrder) {
  // Asserted first, because the loop below indexes both group lists with the same number; a group
  // more on one side would read past the other.
  ASSERT_EQ(int(sizeof kGoldenGroups / sizeof kGoldenGroups[0]), kRawTypeGroupCount);
  for (int g = 0; g < kRawTypeGroupCount; ++g) {
    const GoldenGroup& want = kGoldenGroups[g];
    // Groups are matched by position, so swapping two of them fails even if their rows are
    // unchanged.
    const RAW_TYPE_GROUP& got = RawTypeGroups()[g];
    EXPECT_STREQ(want.name, got.name);
    EXPECT_STREQ(want.sampleFile, got.sampleFile);
    // Rows of types added since may come between them.
    int i = 0;
    for (int r = 0; r < got.count; ++r) {
      // i stays where it is for a newer row, so the known rows on both sides keep in step: with a
      // new row at r = 1, the row at r = 2 is compared with want.rows[1].
      if (got.records[r].id > kLastGoldenId) continue;
      // Stops before want.rows is read past its end when the group holds more known rows than
      // expected.
      ASSERT_LT(i, want.count) << want.name;
      EXPECT_STREQ(want.rows[i].text, got.records[r].text) << want.name << " row " << r;
      EXPECT_EQ(want.rows[i].id, got.records[r].id) << want.name << " row " << r;
      ++i;
    }
    // Catches the opposite case, known rows that have gone from the end of a group, which the loop
    // alone would not notice.
    EXPECT_EQ(want.count, i) << want.name;
  }
}

}  // namespace
