/*
 * One object at namespace scope holds both factories, so loading the module constructs them and
 * the accessors return references to its members. Those references stay valid until the module's
 * statics are destroyed.
 */
#include "shell/ShellClassFactories.h"

#include <memory>

#include "shell/ShellClassIds.h"
#include "shell/ShellIconHandler.h"
#include "shell/SorvaneThumbnail.h"
#include "shell/TdfIconHandler.h"

namespace sorvane {

namespace {

// The cache is made first so that it outlives the factories at unload.
struct TShellClasses {
    TShellClasses()
        : Cache(ShellConfig()),
          IconHandler(com::ComServer(), com::ComClassOf<TTdfIconHandler>(),
                      CLSID_SorvaneIconHandler, "SorvaneTdfIconHandler",
                      "Sorvane classification icon handler", com::ciMultiInstance,
                      com::tmApartment),
          Thumbnail(com::ComServer(), com::ComClassOf<TSorvaneThumbnail>(),
                    CLSID_SorvaneThumbnailProvider, "SorvaneThumbnail",
                    "Sorvane classification thumbnail provider", com::ciMultiInstance,
                    com::tmApartment) {}

    // Binding this reference completes the cache's own static before Classes is complete. Statics
    // are destroyed in reverse order of completion, so the cache is still there while the
    // factories go.
    ShellConfigCache& Cache;
    com::TComObjectFactory IconHandler;
    com::TComObjectFactory Thumbnail;
};

TShellClasses Classes;

}  // namespace

com::TComObjectFactory& IconHandlerFactory() {
    return Classes.IconHandler;
}

com::TComObjectFactory& ThumbnailFactory() {
    return Classes.Thumbnail;
}

}  // namespace sorvane
