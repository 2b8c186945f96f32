#pragma once
// The stamp extension's two COM classes, served by the module's COM server from the
// moment the module is loaded: the icon handler and the thumbnail provider (created in
// that order, after the configuration cache). Both make a new object for every request
// and are apartment-threaded. When the module unloads, the factories go first, then
// the cache with everything it had read, so a module loaded again starts afresh.

#include "platform/com/ComServer.h"

namespace sorvane {

com::TComObjectFactory& IconHandlerFactory();
com::TComObjectFactory& ThumbnailFactory();

}  // namespace sorvane
