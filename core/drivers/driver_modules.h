// The registration of every driver module in the print access's table. It runs before
// main in every program that links the core; calling it again changes nothing.
#pragma once

void drivers_register_modules();
