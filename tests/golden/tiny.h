/* Expected output for a 4x4 picture, smaller than one 8x8 tile, so it has no tile bytes and no map
   entries. */
const unsigned int tiny_width = 4;
const unsigned int tiny_height = 4;

const unsigned char tiny_tile[0 * 32] = {
};

const unsigned short tiny_map[0] = {
};

const unsigned short tiny_pal[16] = {
0x0000, 0x0eee, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 
};
