/* _3_title_screen: made by tilvert gba.lua for the Game Boy Advance */
const unsigned int _3_title_screen_tile_count = 0;
const unsigned int _3_title_screen_map_width = 0;
const unsigned int _3_title_screen_map_height = 0;

/* _3_title_screen_tiles is empty: the picture holds no whole tile */

/* _3_title_screen_map is empty: the picture holds no whole tile */

const unsigned short _3_title_screen_pal[16] = {
0x221f,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,0x0000,
};
