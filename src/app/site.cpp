#include "app/site.hpp"

#include "assets/assets.hpp"
#include "base/json_write.hpp"
#include "platform/files.hpp"
#include "services/items.hpp"
#include "services/settings.hpp"

namespace quillmere {

error writeSite(const std::string& folder) {
    parsedItems builtin = parseItems(assets::builtinItems());
    if (builtin.err) return builtin.err;
    const std::string record = jsonCompact(jsonObject{{"data", builtin.value->dataVersion}, {"version", version}});
    // Written directly, not replaced safely: the site is built once and then uploaded.
    if (error err = files::writeWhole(files::join(folder, "items.json"), assets::builtinItems(), 0644)) return err;
    return files::writeWhole(files::join(folder, "version.json"), record, 0644);
}

} // namespace quillmere
