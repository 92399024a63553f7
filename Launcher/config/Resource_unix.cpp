#include "config/Resource.h"
#include "deploy/EmbeddedResources.h"

namespace Launcher {

// The Linux program carries its documents as byte arrays generated at build time; they
// belong to the program itself, so no other module has any.
bool readResource(void* module, int type, int id, const ResourceConsumer& consumer) {
    if (module != nullptr || type != kResourceTypeRcdata || !consumer) {
        return false;
    }
    const EmbeddedResource* resource = findEmbeddedResource(id);
    if (resource == nullptr || resource->size == 0) {
        return false;
    }
    return consumer(resource->bytes, resource->size);
}

}  // namespace Launcher
