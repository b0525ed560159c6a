// The PDF render object is created through a factory that its own file installs; until
// then PDF sources are rendered by Ghostscript.
#pragma once

#include "mosaicor/engine/renderobject.h"

typedef renderobject_class *(*renderpdf_factory)();

void renderpdf_set_factory(renderpdf_factory factory);
bool renderpdf_available();
renderobject_class *new_renderpdf();
