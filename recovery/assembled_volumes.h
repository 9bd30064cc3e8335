// Arrays and logical volumes assembled from image files, made again in a
// later run from what a state file keeps of them: the images' paths, the
// volume's name and, for an array found without metadata, its shape.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/irsdata.h"
#include "storage/volumes/md_array_device.h"
#include "storage/volumes/stacked_volumes.h"

struct AssembledVolumeRecipe {
  // Stored codes: append, never renumber.
  enum Kind : uint32_t {
    kByMetadata = 1,  // assembled again by the members' own metadata, then chosen by name
    kByShape = 2,     // an array found without metadata: geometry and role order kept
  };
  uint32_t kind = kByMetadata;
  std::string name;                // "md/data", "vg0/root", "md/found"
  std::vector<std::string> paths;  // the images, as chosen
  // kByShape: each role's image (an index into paths, -1 for none) and its data.
  MdGeometry geometry;
  std::vector<int32_t> roleImages;
  std::vector<uint64_t> dataOffsets, dataSectors;
  // Not stored: how the volume was found (level, layout, chunk, order), for
  // the rows of this run to tell candidates apart.
  std::string description;
};

// A volume's device that remembers how it was made.
class CAssembledVolumeDevice : public CSharedStorageDevice {
 public:
  CAssembledVolumeDevice(std::shared_ptr<IStorageDevice> device, AssembledVolumeRecipe recipe)
      : CSharedStorageDevice(std::move(device)), m_recipe(std::move(recipe)) {}
  const AssembledVolumeRecipe& Recipe() const { return m_recipe; }

 private:
  AssembledVolumeRecipe m_recipe;
};

// The recipe of a device, looking through the devices that hold others;
// null for a device not assembled from images.
const AssembledVolumeRecipe* AssembledVolumeRecipeOf(IStorageDevice* device);

// Each volume that reads gets a device with its recipe; images[i] was opened
// from paths[i] and is the whole image (its partitions are found again).
void AttachAssembledRecipes(std::vector<StackedVolume>* volumes, const std::vector<std::string>& paths,
                            const std::vector<std::shared_ptr<IStorageDevice>>& images);

// The volume made again, or null. *note (empty when all is well) names the
// images that are missing or do not open and says whether the volume reads
// degraded or cannot be read.
std::shared_ptr<IStorageDevice> ReopenAssembledVolume(const AssembledVolumeRecipe& recipe, std::string* note);

// The stored form; the reader throws CRSException on counts out of range.
void WriteAssembledRecipe(IRSData* writer, const AssembledVolumeRecipe& recipe);
void ReadAssembledRecipe(IRSData* reader, AssembledVolumeRecipe* recipe);

// What the last reopening from a state file had to say ("" when nothing);
// taking it clears it, so the page that loaded the state tells it once.
void NoteAssembledReopen(const std::string& note);
std::string TakeAssembledReopenNote();
