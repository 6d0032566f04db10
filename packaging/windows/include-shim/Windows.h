// Boost includes <Windows.h>; MinGW-w64 ships it as <windows.h>.
#pragma once
#include <windows.h>
