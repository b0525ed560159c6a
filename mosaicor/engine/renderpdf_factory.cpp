/*
 * Keeps one replaceable creator function behind new_renderpdf; a null one makes PDF rendering
 * report itself unavailable.
 */
#include "mosaicor/engine/renderpdf.h"

namespace {
renderpdf_factory g_factory = renderpdf_create;
}

void renderpdf_set_factory(renderpdf_factory factory) { g_factory = factory; }
bool renderpdf_available() { return g_factory != nullptr; }
renderobject_class *new_renderpdf() { return g_factory ? g_factory() : nullptr; }
