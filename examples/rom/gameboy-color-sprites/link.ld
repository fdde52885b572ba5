/* The whole ROM is one section at address 0, in the Game Boy's instruction
   set (the linker's default, plain Z80, refuses gbz80 objects). */
OUTPUT_ARCH(gbz80)
SECTIONS { .text 0 : { *(.text) } }
