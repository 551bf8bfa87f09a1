# bzip2, WavPack and the LZMA SDK's LZMA and PPMd decoders: installed and called, never copied in.
#
# Native build: bzip2 and WavPack are Debian's libbz2-dev and libwavpack-dev; the LZMA SDK files are
# compiled from Debian's 7zip source package. Windows build: all three are compiled with the mingw
# toolchain from Debian's source packages bzip2, wavpack and 7zip. scripts/fetch-deps.sh unpacks
# those source packages into the git-ignored cache .deps/ (ZP_DEPS_DIR).
#
# Targets:
#   zp_dep_bzip2     bzlib.h / BZ2_*                      (include <bzlib.h>)
#   zp_dep_wavpack   wavpack.h / Wavpack*                 (include <wavpack.h>)
#   zp_dep_lzma      LzmaDec, Ppmd8, Ppmd8Dec (+ headers) (include <LzmaDec.h>, <Ppmd8.h>)
#   zp_dep_lzma_enc  LzmaEnc, LzFind, Ppmd8Enc, Sha256    (tests only: make LZMA/PPMd test data,
#                                                         hash decoded entries)
# Dependency code is compiled without our warning flags (-w), and its headers are SYSTEM headers
# so that our -Werror code may include them.

set(ZP_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Unpacked Debian source packages (scripts/fetch-deps.sh)")

function(zp_require_dep_source pkg marker)
  if(NOT EXISTS "${ZP_DEPS_DIR}/${pkg}/${marker}")
    message(FATAL_ERROR
      "Debian source package '${pkg}' not found: ${ZP_DEPS_DIR}/${pkg}/${marker} is missing.\n"
      "Run scripts/fetch-deps.sh from the repository root first (it fetches bzip2, wavpack and 7zip "
      "with apt-get source into .deps/).")
  endif()
endfunction()

# Plain C static library from dependency sources: no warnings of ours, none of theirs shown.
function(zp_dep_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -w)
  if(ZP_SANITIZE OR ZP_BUILD_FUZZ)
    # The LZMA SDK (CpuArch.h) reads and writes unaligned words on purpose on x86; keep every other
    # check of ASan and UBSan for dependency code.
    target_compile_options(${name} PRIVATE -fno-sanitize=alignment)
  endif()
endfunction()

# --- LZMA SDK (7zip source package, C/ folder): both builds ------------------------------------
zp_require_dep_source(7zip C/LzmaDec.c)
set(ZP_LZMA_SDK_DIR "${ZP_DEPS_DIR}/7zip/C")
zp_dep_library(zp_dep_lzma
  ${ZP_LZMA_SDK_DIR}/LzmaDec.c
  ${ZP_LZMA_SDK_DIR}/Ppmd8.c
  ${ZP_LZMA_SDK_DIR}/Ppmd8Dec.c)
target_include_directories(zp_dep_lzma SYSTEM PUBLIC ${ZP_LZMA_SDK_DIR})
# Single-threaded build of the SDK: no Threads.c, no multi-threaded match finder.
target_compile_definitions(zp_dep_lzma PUBLIC Z7_ST)

zp_dep_library(zp_dep_lzma_enc
  ${ZP_LZMA_SDK_DIR}/LzmaEnc.c
  ${ZP_LZMA_SDK_DIR}/LzFind.c
  ${ZP_LZMA_SDK_DIR}/LzFindOpt.c
  ${ZP_LZMA_SDK_DIR}/CpuArch.c
  ${ZP_LZMA_SDK_DIR}/Ppmd8Enc.c
  ${ZP_LZMA_SDK_DIR}/Sha256.c
  ${ZP_LZMA_SDK_DIR}/Sha256Opt.c)
target_link_libraries(zp_dep_lzma_enc PUBLIC zp_dep_lzma)

if(CMAKE_CROSSCOMPILING)
  # --- bzip2 from Debian's bzip2 source package ----------------------------------------------
  zp_require_dep_source(bzip2 bzlib.c)
  set(ZP_BZIP2_DIR "${ZP_DEPS_DIR}/bzip2")
  zp_dep_library(zp_dep_bzip2
    ${ZP_BZIP2_DIR}/blocksort.c
    ${ZP_BZIP2_DIR}/huffman.c
    ${ZP_BZIP2_DIR}/crctable.c
    ${ZP_BZIP2_DIR}/randtable.c
    ${ZP_BZIP2_DIR}/compress.c
    ${ZP_BZIP2_DIR}/decompress.c
    ${ZP_BZIP2_DIR}/bzlib.c)
  target_include_directories(zp_dep_bzip2 SYSTEM PUBLIC ${ZP_BZIP2_DIR})

  # --- WavPack from Debian's wavpack source package (portable C, no assembly) ----------------
  zp_require_dep_source(wavpack src/pack.c)
  set(ZP_WAVPACK_DIR "${ZP_DEPS_DIR}/wavpack")
  set(ZP_WAVPACK_SOURCES
    common_utils.c decorr_utils.c entropy_utils.c extra1.c extra2.c open_utils.c open_filename.c
    open_legacy.c open_raw.c pack.c pack_dns.c pack_floats.c pack_utils.c read_words.c tags.c
    tag_utils.c unpack.c unpack_floats.c unpack_seek.c unpack_utils.c write_words.c
    pack_dsd.c unpack_dsd.c)
  list(TRANSFORM ZP_WAVPACK_SOURCES PREPEND ${ZP_WAVPACK_DIR}/src/)
  zp_dep_library(zp_dep_wavpack ${ZP_WAVPACK_SOURCES})
  # The same feature set as Debian's and upstream's default build: DSD on, legacy (< 4.0) off.
  target_compile_definitions(zp_dep_wavpack PRIVATE ENABLE_DSD HAVE___BUILTIN_CTZ)
  target_include_directories(zp_dep_wavpack PRIVATE ${ZP_WAVPACK_DIR}/src)
  target_include_directories(zp_dep_wavpack SYSTEM PUBLIC ${ZP_WAVPACK_DIR}/include)
else()
  # --- Debian's libbz2-dev --------------------------------------------------------------------
  find_package(BZip2 REQUIRED)
  add_library(zp_dep_bzip2 INTERFACE)
  target_link_libraries(zp_dep_bzip2 INTERFACE BZip2::BZip2)

  # --- Debian's libwavpack-dev, through pkg-config ------------------------------------------
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZP_WAVPACK REQUIRED IMPORTED_TARGET wavpack)
  # Debian installs the header as <wavpack/wavpack.h>; expose its folder so <wavpack.h> works
  # in both builds.
  find_path(ZP_WAVPACK_INCLUDE_DIR wavpack.h
    HINTS ${ZP_WAVPACK_INCLUDEDIR} ${ZP_WAVPACK_INCLUDE_DIRS}
    PATH_SUFFIXES wavpack REQUIRED)
  add_library(zp_dep_wavpack INTERFACE)
  target_link_libraries(zp_dep_wavpack INTERFACE PkgConfig::ZP_WAVPACK)
  target_include_directories(zp_dep_wavpack SYSTEM INTERFACE ${ZP_WAVPACK_INCLUDE_DIR})
endif()
