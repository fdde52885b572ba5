/* Expected output for a 16x4 picture, too short for a whole 8x8 tile: no tiles, one zeroed map
   entry. */
const unsigned int strip_width = 16;
const unsigned int strip_height = 4;

const unsigned char strip_tile[0 * 32] = {
};

const unsigned short strip_map[1] = {
};

const unsigned short strip_pal[16] = {
0x0000, 0x0eee, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 
};
