// The sound files, compiled into the program's constant data.
#include <cstdint>

#define SFX_EMBED(name, file)                                   \
  __asm__(".section .rodata\n"                                  \
          ".global " #name "\n"                                 \
          ".balign 16\n" #name ":\n"                            \
          ".incbin \"" SFX_ASSET_DIR "/" file "\"\n"            \
          ".global " #name "_end\n" #name "_end:\n"             \
          ".previous\n")

SFX_EMBED(sfx_start_recording, "start_recording.ogg");
SFX_EMBED(sfx_stop_recording, "stop_recording.ogg");
SFX_EMBED(sfx_bgm, "bgm.mp3");
