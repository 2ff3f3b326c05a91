// Stand-ins for what the front end calls before the owning modules land.
#define W [[gnu::weak]]

W void init_volume_number() {}
W void closeout_volume_number() {}
