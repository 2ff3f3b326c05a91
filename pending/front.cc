// Stand-ins for what the front end calls before the owning modules land.
#define W [[gnu::weak]]

