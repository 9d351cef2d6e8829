/* The emulated board (QEMU lm3s6965evb): 256 KB of flash and 64 KB of RAM, the
   target's sizes. The program takes the flash up to 0x37C00 (223 KB); above it
   lie the copies of the flash stores the firmware reads in place, filled from
   flash.bin at reset (flash_semihost.cpp): the configuration, script and track
   database at 0x37C00 (0x5400 bytes), the journal at 0x3D000 (48 pages). */
MEMORY { FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x37C00
         STORES (r) : ORIGIN = 0x00037C00, LENGTH = 0x8400
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4);
            __init_array_start = .; KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array)) __init_array_end = .;
            . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  _sidata = LOADADDR(.data);
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM
  _estack = ORIGIN(RAM) + LENGTH(RAM);
}
