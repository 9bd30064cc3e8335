/*
 * Holds two parallel text tables, names and descriptions, that share one index, the raw type id. A
 * constant list supplies the built-in texts; the first call of a public function builds the tables
 * from it, and later calls reach the same object. Callers get a pointer to the live rows, not a
 * copy, so a text written through it shows up in later reads. A reset rewrites that memory in
 * place, and pointers handed out before it stay valid.
 */
#include "scan/raw_file_type_names.h"

#include <cstring>

namespace {

struct BuiltinType {
  const char* name;
  const char* description;
};

// The position is the id: JPG is 33 because 33 entries precede it. An entry inserted in the middle
// renumbers those behind it, so ids kept elsewhere would then name other types. The array bound
// rejects too many entries, but too few would leave null pointers for the copy in Reset to read.
const BuiltinType kBuiltinTypes[kBuiltinRawTypes] = {
    {"Raw", "Raw"},  // 0
    {"3DS", "3DS file"},  // 1
    {"3GP", "3GP Multimedia file"},  // 2
    {"ADP", "Access Project file"},  // 3
    {"ANI", "ANI file"},  // 4
    {"AI", "Adobe Illustrator file"},  // 5
    {"ASF", "Audio Streaming Format file"},  // 6
    {"AU", "AU file"},  // 7
    {"AVI", "Audio Video Interleave file"},  // 8
    {"BMP", "Bitmap file"},  // 9
    {"CAB", "Cabinet file"},  // 10
    {"CDR", "COREL Darw file"},  // 11
    {"CHM", "CHM file"},  // 12
    {"CLK", "Corel Draw Corel RAVE Image file"},  // 13
    {"CMX", "Corel Draw Vector Image file"},  // 14
    {"CPT", "Corel Photo Paint Image file"},  // 15
    {"CRW", "Canon Raw graphics file"},  // 16
    {"CSL", "CSL file"},  // 17
    {"CUR", "Cursor file"},  // 18
    {"DBX", "Outlook Express Email file"},  // 19
    {"DLL", "DLL file"},  // 20
    {"DOC", "Microsoft Word Document"},  // 21
    {"DWG", "AutoCAD Drawing file"},  // 22
    {"DXF", "AutoCad DX File"},  // 23
    {"EMF", "Enhanced Metafile"},  // 24
    {"EPS", "Encapsulated Postscript file"},  // 25
    {"EXE", "EXE file"},  // 26
    {"FH11", "Freehand 10 file"},  // 27
    {"GIF", "GIF graphics file"},  // 28
    {"GZ", "GZIP compression file"},  // 29
    {"HLP", "Help file"},  // 30
    {"HTM", "HTML Documents file"},  // 31
    {"ICO", "Icon file"},  // 32
    {"JPG", "JPEG Graphics file"},  // 33
    {"LZH", "LZH compression file"},  // 34
    {"MAX", "3d Studio Max file"},  // 35
    {"MID", "Musical Instrument Digital Interface file"},  // 36
    {"MDB", "Access Database file"},  // 37
    {"MNY", "Microsoft Money file"},  // 38
    {"MOF", "MOF file"},  // 39
    {"MOV", "MOV Multimedia file"},  // 40
    {"MP3", "MP3 Music file"},  // 41
    {"MP4", "MP4 Multimedia file"},  // 42
    {"MPP", "Microsoft Project file"},  // 43
    {"OLE", "Compound file"},  // 44
    {"ONE", "Microsoft OneNote file"},  // 45
    {"PDF", "Adobe Portable Document"},  // 46
    {"PNG", "Portable Network Graphic file"},  // 47
    {"PPT", "Microsoft PowerPoint Presentation file"},  // 48
    {"PUB", "Microsoft Publisher Document"},  // 49
    {"PSD", "Adobe Photoshop file"},  // 50
    {"PSP", "Paint Shop Pro file"},  // 51
    {"PST", "Outlook Email file"},  // 52
    {"QPW", "QuattroPro 7 File"},  // 53
    {"RAR", "RAR compression file"},  // 54
    {"RIFF", "RIFF Multimedia file"},  // 55
    {"RTF", "Rich Text Document"},  // 56
    {"SHW", "Corel Presentation File"},  // 57
    {"SWF", "ShockWave Flash file"},  // 58
    {"TAR", "TAR archive file"},  // 59
    {"TIF", "Tagged Image File"},  // 60
    {"TTF", "True Type Font file"},  // 61
    {"VSD", "Microsoft Visio Drawing"},  // 62
    {"WAV", "WAVE Multimedia file"},  // 63
    {"WPD", "WordPerfect file"},  // 64
    {"WPG", "WordPerfect Documents and Graphics v8"},  // 65
    {"WMF", "WMF Multimedia file"},  // 66
    {"XLS", "Microsoft Excel XML Documents"},  // 67
    {"ZIP", "Zip compression file"},  // 68
};

// 170,000 bytes in all (2000 * 5 + 2000 * 80), held in static storage rather than on a stack.
struct Tables {
  char names[kRawTypeSlots][kRawTypeNameBytes];
  char descriptions[kRawTypeSlots][kRawTypeDescriptionBytes];
  Tables() { Reset(); }
  void Reset() {
    // The zeros make an empty string of each slot without a built-in text, and they supply the
    // terminators that the bounded copies below may not write.
    std::memset(names, 0, sizeof(names));
    std::memset(descriptions, 0, sizeof(descriptions));
    for (uint32_t i = 0; i < kBuiltinRawTypes; ++i) {
      // "FH11" fills 4 of the 5 bytes and the fifth keeps its zero; a longer name would be cut
      // there.
      std::strncpy(names[i], kBuiltinTypes[i].name, kRawTypeNameBytes - 1);
      std::strncpy(descriptions[i], kBuiltinTypes[i].description, kRawTypeDescriptionBytes - 1);
    }
  }
};

Tables& GetTables() {
  static Tables t;
  return t;
}

}  // namespace

char (*RawFileTypeNames())[kRawTypeNameBytes] { return GetTables().names; }
char (*RawFileTypeDescriptions())[kRawTypeDescriptionBytes] { return GetTables().descriptions; }
void ResetRawFileTypeNamesForTests() { GetTables().Reset(); }
