// The Explorer stamp extension: the COM server exports Explorer loads it through. The
// icon handler and the thumbnail provider join the server when the library is loaded
// (shell/ShellClassFactories.cpp).

#include "platform/com/ComServer.h"

SORVANE_COM_SERVER_EXPORTS();
