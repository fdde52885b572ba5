/* The ROM from address 0: main.o first (vectors and header), then the
   picture. */
OUTPUT_ARCH(m68k)
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { *(.text) *(.data) *(.rodata*) . = ALIGN(2); }
    rom_end = .;
    /DISCARD/ : { *(.bss) *(.comment) *(.note*) }
}
