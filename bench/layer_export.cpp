// The UVC layer as a plain shared object, so that benchmark drivers in
// Python can call its C interface through ctypes. Every function comes from
// the static library linked in whole; this file only gives the target a
// source of its own.
