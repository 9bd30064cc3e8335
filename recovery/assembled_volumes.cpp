/*
 * Ties an assembled volume to the recipe that can rebuild it. AttachAssembledRecipes wraps a
 * volume's device together with its recipe, WriteAssembledRecipe and ReadAssembledRecipe carry
 * that recipe through a state stream and must agree on field order, and ReopenAssembledVolume
 * opens the paths again and rebuilds the volume. The rebuild takes one of two ways: creating the
 * array from its kept shape, or assembling whatever the images' metadata describes and picking by
 * name. A note about the outcome can wait in one static string until it is taken.
 */
#include "recovery/assembled_volumes.h"

#include "filesystem/rsdata_io.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "recovery/state_sections.h"
#include "storage/file_handle.h"
#include "storage/volumes/stacked_volume_collection.h"

namespace {

// Limits both the path count and raidDisks of a recipe being read, before either drives a loop: 64
// passes, 65 is refused.
const uint32_t kMaxImages = 64;
const uint32_t kMaxText = 4096;

std::string& PendingNote() {
  static std::string note;
  return note;
}

void PutText(IRSData* w, const std::string& text) {
  rsio::PutU32(w, uint32_t(text.size()));
  if (!text.empty()) rsio::PutBytes(w, text.data(), uint32_t(text.size()));
}

std::string GetText(IRSData* r) {
  const uint32_t n = rsio::GetU32(r);
  // Checked before the string is made, so a damaged length cannot ask for gigabytes.
  if (n > kMaxText) rsio::FailDamaged();
  std::string text(n, '\0');
  if (n) r->Read(&text[0], n);
  return text;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The recipe test comes before the step inward because CAssembledVolumeDevice is itself a
// CSharedStorageDevice: the outermost recipe wins. At most 8 nested devices are examined. The
// pointer aims into the device and lives no longer than it does.
const AssembledVolumeRecipe* AssembledVolumeRecipeOf(IStorageDevice* device) {
  for (int depth = 0; device && depth < 8; ++depth) {
    if (const auto* a = dynamic_cast<const CAssembledVolumeDevice*>(device)) return &a->Recipe();
    const auto* shared = dynamic_cast<const CSharedStorageDevice*>(device);
    device = shared ? shared->Inner() : nullptr;
  }
  return nullptr;
}

void AttachAssembledRecipes(std::vector<StackedVolume>* volumes, const std::vector<std::string>& paths,
                            const std::vector<std::shared_ptr<IStorageDevice>>& images) {
  for (StackedVolume& v : *volumes) {
    if (!v.device) continue;
    AssembledVolumeRecipe recipe;
    recipe.name = v.name;
    recipe.paths = paths;
    recipe.description = v.description;
    // An array without metadata is known only by the shape it was found in.
    if (const auto* md = dynamic_cast<const CMdArrayDevice*>(v.device.get());
        md && v.name.rfind("md/found", 0) == 0) {
      recipe.kind = AssembledVolumeRecipe::kByShape;
      recipe.geometry = md->Geometry();
      for (const MdMemberSlot& slot : md->Slots()) {
        // Found by pointer identity, so a slot stays -1 when it is empty or its device is not
        // itself one of the images. Slots on images[2], nothing and images[0] give 2, -1, 0.
        int32_t image = -1;
        for (size_t i = 0; i < images.size(); ++i)
          if (slot.device && images[i].get() == slot.device.get()) image = int32_t(i);
        // The three vectors run in parallel, one entry per role; writing and reopening index them
        // together.
        recipe.roleImages.push_back(image);
        recipe.dataOffsets.push_back(slot.dataOffset);
        recipe.dataSectors.push_back(slot.dataSectors);
      }
    }
    v.device = std::make_shared<CAssembledVolumeDevice>(v.device, recipe);
  }
}

std::shared_ptr<IStorageDevice> ReopenAssembledVolume(const AssembledVolumeRecipe& recipe, std::string* note) {
  note->clear();
  std::vector<std::shared_ptr<IStorageDevice>> images;
  std::string missing;
  for (const std::string& path : recipe.paths) {
    std::string problem;
    // Only a full path is opened, as for the image rows of a state file.
    std::shared_ptr<IStorageDevice> image(IsStoredFilePath(path.c_str()) ? OpenDiskImageFile(path.c_str(), &problem)
                                                                         : nullptr);
    if (!image) missing += (missing.empty() ? "" : ", ") + path;
    // A failed image keeps its place as null, since roleImages and recipe.paths share these
    // indices: with the second of three paths missing, index 2 must still mean the third.
    images.push_back(image);
  }
  std::shared_ptr<IStorageDevice> device;
  std::string state;
  if (recipe.kind == AssembledVolumeRecipe::kByShape) {
    std::vector<MdMemberSlot> slots;
    std::string gone;
    for (size_t r = 0; r < recipe.roleImages.size(); ++r) {
      MdMemberSlot slot;
      const int32_t i = recipe.roleImages[r];
      // ReadAssembledRecipe takes these indices unchecked, so the range is tested here. A role
      // stored as -1 is listed as gone even if all the paths open.
      if (i >= 0 && size_t(i) < images.size()) slot.device = images[size_t(i)];
      if (!slot.device) gone += (gone.empty() ? "" : ", ") + std::to_string(r);
      slot.dataOffset = recipe.dataOffsets[r];
      slot.dataSectors = recipe.dataSectors[r];
      slots.push_back(slot);
    }
    if (slots.size() == recipe.geometry.raidDisks) device.reset(CMdArrayDevice::Create(recipe.geometry, slots));
    if (!gone.empty())
      state = device ? "degraded: member " + gone + " missing" : "too many members missing (" + gone + ")";
  } else {
    std::vector<StackedMember> members;
    for (size_t i = 0; i < images.size(); ++i)
      if (images[i]) AddImageCandidates(images[i], FileName(recipe.paths[i]), &members);
    std::vector<StackedVolume> volumes;
    AssembleStackedVolumes(members, &volumes);
    // The first volume of that name with a device is taken. One without a device is passed over,
    // but its state remains as the reason if no other follows.
    for (const StackedVolume& v : volumes)
      if (v.name == recipe.name && !device) {
        device = v.device;
        state = v.state;
        // A logical volume over a degraded array is read degraded too.
        for (const StackedVolume& under : volumes)
          for (IStorageDevice* m : v.memberDevices)
            if (under.device.get() == m && !under.state.empty())
              state += (state.empty() ? "" : "; ") + under.name + " " + under.state;
      }
    if (!device && state.empty()) state = "not found on the images";
  }
  if (!missing.empty() || !state.empty()) {
    // With C:\b.img gone from a two-disk array that still opens, this builds: "md/found: these
    // member images are missing or do not open: C:\b.img. It is read without them (degraded:
    // member 1 missing)."
    std::string text = recipe.name;
    if (!missing.empty()) text += ": these member images are missing or do not open: " + missing + ".";
    if (device && !state.empty())
      text += " It is read without them (" + state + ").";
    else if (!device)
      text += " It cannot be read" + (state.empty() ? std::string(".") : " (" + state + ").");
    *note = text;
    ReleaseTrace("Assembled volume %s", text.c_str());
  }
  if (!device) return nullptr;
  // The whole recipe goes along, missing paths included, so a later save can still name them.
  return std::make_shared<CAssembledVolumeDevice>(device, recipe);
}

void WriteAssembledRecipe(IRSData* w, const AssembledVolumeRecipe& r) {
  rsio::PutU32(w, r.kind);
  PutText(w, r.name);
  rsio::PutU32(w, uint32_t(r.paths.size()));
  for (const std::string& p : r.paths) PutText(w, p);
  if (r.kind != AssembledVolumeRecipe::kByShape) return;
  rsio::PutU32(w, uint32_t(r.geometry.level));
  rsio::PutU32(w, r.geometry.layout);
  rsio::PutU32(w, r.geometry.chunkSectors);
  rsio::PutU32(w, r.geometry.raidDisks);
  rsio::PutU64(w, r.geometry.componentSectors);
  // No count is stored for these entries: the reader loops raidDisks times, so roleImages must
  // have exactly that many or what follows is misread. An index of -1 travels as 0xFFFFFFFF and is
  // cast back.
  for (size_t i = 0; i < r.roleImages.size(); ++i) {
    rsio::PutU32(w, uint32_t(r.roleImages[i]));
    rsio::PutU64(w, r.dataOffsets[i]);
    rsio::PutU64(w, r.dataSectors[i]);
  }
}

void ReadAssembledRecipe(IRSData* reader, AssembledVolumeRecipe* r) {
  *r = AssembledVolumeRecipe();
  r->kind = rsio::GetU32(reader);
  // The kind decides which fields follow, so an unknown one cannot be skipped over.
  if (r->kind != AssembledVolumeRecipe::kByMetadata && r->kind != AssembledVolumeRecipe::kByShape)
    rsio::FailDamaged();
  r->name = GetText(reader);
  const uint32_t n = rsio::GetU32(reader);
  if (n > kMaxImages) rsio::FailDamaged();
  for (uint32_t i = 0; i < n; ++i) r->paths.push_back(GetText(reader));
  if (r->kind != AssembledVolumeRecipe::kByShape) return;
  r->geometry.level = int32_t(rsio::GetU32(reader));
  r->geometry.layout = rsio::GetU32(reader);
  r->geometry.chunkSectors = rsio::GetU32(reader);
  r->geometry.raidDisks = rsio::GetU32(reader);
  r->geometry.componentSectors = rsio::GetU64(reader);
  if (r->geometry.raidDisks == 0 || r->geometry.raidDisks > kMaxImages) rsio::FailDamaged();
  for (uint32_t i = 0; i < r->geometry.raidDisks; ++i) {
    r->roleImages.push_back(int32_t(rsio::GetU32(reader)));
    r->dataOffsets.push_back(rsio::GetU64(reader));
    r->dataSectors.push_back(rsio::GetU64(reader));
  }
}

void NoteAssembledReopen(const std::string& note) { PendingNote() = note; }

std::string TakeAssembledReopenNote() {
  std::string note;
  note.swap(PendingNote());
  return note;
}
