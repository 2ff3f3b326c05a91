// Stand-ins for what the front end calls before the owning modules land.
#define W [[gnu::weak]]

W void diff_init() {}
W void diff_archive() {}
W void update_archive() {}
W void delete_archive_members() {}
W void init_volume_number() {}
W void closeout_volume_number() {}
