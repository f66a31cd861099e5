-- Zorvan3D project sidecar (.zvp): a GeoPackage 1.3 database with the program's own zv_ tables.
-- schema_version: 18
--
-- This script is the one source of the sidecar schema. A new file is made by running it whole;
-- an older file is upgraded by adding the tables, columns, indexes and GeoPackage registration
-- rows it lacks (nothing is ever dropped, renamed or changed). The program reads the script
-- with regular expressions, so it keeps to these rules:
--   * one version line near the top; the number is raised with every schema change;
--   * each statement "CREATE TABLE <name>" begins a line, in upper case with single spaces, and
--     holds the two characters ")" ";" together only at its very end; every other statement
--     holds ";" only at its end;
--   * the inside of a table is a comma-separated list of columns (each starting with its name)
--     and table constraints (starting with PRIMARY, FOREIGN, UNIQUE, CHECK or CONSTRAINT);
--   * a double dash starts a comment to the end of the line and never stands inside a string;
--   * GeoPackage registration rows are "INSERT INTO gpkg_contents" and
--     "INSERT INTO gpkg_geometry_columns" statements whose tuples name the feature table in
--     their first quoted string (and the geometry type in the third) and hold no parentheses
--     outside strings;
--   * a column added to an existing table in a later version has no default in parentheses
--     (SQLite cannot add such a column); a constant default such as DEFAULT 0 is fine.
--
-- Write policy: comment lines right before a table's CREATE TABLE line, for example
--   -- api: write                    the table may be written through write batches
--   -- api: blob data                the column travels as Base64 and is stored as a BLOB
--   -- api: cascade render_id -> t   deleting a row of t deletes the rows pointing to it
--   -- api: nulluj render_id -> t    deleting a row of t sets the pointing column to NULL
-- Tables without "write" (zv_meta, zv_config, gpkg_*) are never written by write batches.
--
-- Coordinates: EPSG 8353 (S-JTSK [JTSK03] / Krovak East North); x = easting (S-JTSK Y),
-- y = northing (S-JTSK X), z = height Bpv; full national values, negative E and N.
-- Time stamps are UTC text; defaults carry milliseconds.

-- ---------------------------------------------------------------------------------------------
-- GeoPackage core tables (as the GeoPackage 1.3 standard defines them)
-- ---------------------------------------------------------------------------------------------

CREATE TABLE gpkg_spatial_ref_sys (
  srs_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL PRIMARY KEY,
  organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL,
  definition TEXT NOT NULL,
  description TEXT
);

CREATE TABLE gpkg_contents (
  table_name TEXT NOT NULL PRIMARY KEY,
  data_type TEXT NOT NULL,
  identifier TEXT UNIQUE,
  description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE,
  min_y DOUBLE,
  max_x DOUBLE,
  max_y DOUBLE,
  srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id)
);

CREATE TABLE gpkg_geometry_columns (
  table_name TEXT NOT NULL,
  column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL,
  z TINYINT NOT NULL,
  m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),
  CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id)
);

-- Stays empty in a new file; a render's tile layer registers itself here and below.
CREATE TABLE gpkg_tile_matrix_set (
  table_name TEXT NOT NULL PRIMARY KEY,
  srs_id INTEGER NOT NULL,
  min_x DOUBLE NOT NULL,
  min_y DOUBLE NOT NULL,
  max_x DOUBLE NOT NULL,
  max_y DOUBLE NOT NULL,
  CONSTRAINT fk_gtms_table_name FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gtms_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id)
);

CREATE TABLE gpkg_tile_matrix (
  table_name TEXT NOT NULL,
  zoom_level INTEGER NOT NULL,
  matrix_width INTEGER NOT NULL,
  matrix_height INTEGER NOT NULL,
  tile_width INTEGER NOT NULL,
  tile_height INTEGER NOT NULL,
  pixel_x_size DOUBLE NOT NULL,
  pixel_y_size DOUBLE NOT NULL,
  CONSTRAINT pk_ttm PRIMARY KEY (table_name, zoom_level),
  CONSTRAINT fk_tmm_table_name FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name)
);

-- The three systems every GeoPackage has, then the project's system.
INSERT INTO gpkg_spatial_ref_sys VALUES
  ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined',
   'undefined cartesian coordinate reference system'),
  ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined',
   'undefined geographic coordinate reference system'),
  ('WGS 84', 4326, 'EPSG', 4326,
   'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]]',
   'World Geodetic System 1984'),
  ('S-JTSK [JTSK03] / Krovak East North', 8353, 'EPSG', 8353,
   'PROJCS["S-JTSK [JTSK03] / Krovak East North",GEOGCS["S-JTSK [JTSK03]",DATUM["System_of_the_Unified_Trigonometrical_Cadastral_Network_JTSK03",SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[485.021,169.465,483.839,-7.786342,-4.397554,-4.102655,0]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","8351"]],PROJECTION["Krovak"],PARAMETER["latitude_of_center",49.5],PARAMETER["longitude_of_center",24.8333333333333],PARAMETER["azimuth",30.2881397527778],PARAMETER["pseudo_standard_parallel_1",78.5],PARAMETER["scale_factor",0.9999],PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","8353"]]',
   'S-JTSK [JTSK03] Krovak East North — plné JTSK súradnice (záporné E/N), výška Bpv v Z');

-- ---------------------------------------------------------------------------------------------
-- Survey features
-- ---------------------------------------------------------------------------------------------

-- Geodetic detail points (the field book of a total station). POINT Z.
-- api: write
CREATE TABLE zv_body (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom POINT,
  cislo TEXT,        -- point number, free text; unique when set (idx_zv_body_cislo)
  kod TEXT,          -- point code, plain text (picked from zv_kody, not bound to it)
  nazov TEXT,
  vrstva TEXT,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Notes: a point with a text. POINT Z.
-- api: write
CREATE TABLE zv_poznamky (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom POINT,
  text TEXT NOT NULL,
  nazov TEXT,
  vrstva TEXT,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Drawn lines and length or height measurements. LINESTRING Z.
-- api: write
CREATE TABLE zv_linie (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom LINESTRING,
  nazov TEXT,
  typ TEXT NOT NULL DEFAULT 'kresba',   -- kresba | meranie_dlzka | meranie_vyska
  hodnota REAL,                         -- measured value (measurements only)
  jednotka TEXT,                        -- its unit
  vrstva TEXT,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Drawn areas and area measurements. POLYGON Z.
-- api: write
CREATE TABLE zv_plochy (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom POLYGON,
  nazov TEXT,
  typ TEXT NOT NULL DEFAULT 'kresba',   -- kresba | meranie_plocha
  hodnota REAL,
  jednotka TEXT,
  vrstva TEXT,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) VALUES
  ('zv_body', 'features', 'zv_body', 'ZVP: body', 8353),
  ('zv_poznamky', 'features', 'zv_poznamky', 'ZVP: poznámky (bod + text)', 8353),
  ('zv_linie', 'features', 'zv_linie', 'ZVP: línie a dĺžkové/výškové merania', 8353),
  ('zv_plochy', 'features', 'zv_plochy', 'ZVP: plochy a plošné merania', 8353);

-- z = 2: Z optional, z = 1: Z mandatory; m = 0: no M values.
INSERT INTO gpkg_geometry_columns VALUES
  ('zv_body', 'geom', 'POINT', 8353, 2, 0),
  ('zv_poznamky', 'geom', 'POINT', 8353, 2, 0),
  ('zv_linie', 'geom', 'LINESTRING', 8353, 2, 0),
  ('zv_plochy', 'geom', 'POLYGON', 8353, 2, 0);

-- ---------------------------------------------------------------------------------------------
-- Metadata, configuration, views, attachments, layer styles
-- ---------------------------------------------------------------------------------------------

-- Keys: schema_version, projekt_uuid, zvp_uuid, nazov, created. Not written by write batches.
CREATE TABLE zv_meta (
  kluc TEXT PRIMARY KEY,
  hodnota TEXT NOT NULL
);

-- The viewer's per-project configuration; values are JSON text. Written by the configuration
-- operation only.
CREATE TABLE zv_config (
  kluc TEXT PRIMARY KEY,
  hodnota TEXT NOT NULL,
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Named views and sections; optionally bound to one object (table name + key).
-- api: write
CREATE TABLE zv_pohlady (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT NOT NULL,
  stav TEXT NOT NULL,             -- the viewer's view-state fragment, "v1&..."
  objekt_tabulka TEXT,
  objekt_fid INTEGER,
  poradie INTEGER,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Attachments of objects (a note's photo, a sheet's title-block template). No updated column.
-- api: write
-- api: blob data
CREATE TABLE zv_prilohy (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  objekt_tabulka TEXT NOT NULL,
  objekt_fid INTEGER NOT NULL,
  nazov TEXT,
  mime TEXT NOT NULL,
  data BLOB NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- A style per user layer; the layer is known by its name (vrstva of the entities).
-- api: write
CREATE TABLE zv_vrstvy (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT NOT NULL UNIQUE,
  styl_json TEXT,
  poradie INTEGER,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Partial, so rows without a number never collide.
CREATE UNIQUE INDEX IF NOT EXISTS idx_zv_body_cislo ON zv_body(cislo) WHERE cislo IS NOT NULL;

-- ---------------------------------------------------------------------------------------------
-- Section renders: a georeferenced raster cut into square tiles, with its recipe
-- ---------------------------------------------------------------------------------------------

-- No updated column. A world file's terms: x = A*col + B*row + C, y = D*col + E*row + F.
-- api: write
-- api: nulluj pohlad_id -> zv_pohlady
-- api: nulluj rez_id -> zv_rezy
CREATE TABLE zv_rendre (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT,
  typ TEXT,
  pohlad_id INTEGER,              -- older renders: the view they came from
  mm_px REAL,
  w INTEGER,
  h INTEGER,
  dlazdica INTEGER,               -- tile edge in pixels
  A REAL, B REAL, C REAL, D REAL, E REAL, F REAL,
  srs TEXT,
  mime TEXT,                      -- media type of the tile images
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  dlazdic_n INTEGER,              -- level-0 tile count of a complete render
  cx REAL, cy REAL, cz REAL,      -- recipe: clip box centre [Y, X, H]
  sx REAL, sy REAL, sz REAL,      -- recipe: box dimensions in metres
  rot REAL,
  dir TEXT,                       -- +x -x +y -y +z -z
  sklon REAL NOT NULL DEFAULT 0,
  vrstvy_json TEXT,
  efekty_json TEXT,
  zadne_cierne INTEGER,
  hlbka_krok REAL,                -- metres per depth unit; NULL = no depth channel
  rez_id INTEGER,
  gpkg INTEGER                    -- 1 = full-size tiles and a tile layer rez_<id>
);

-- Level-0 tiles.
-- api: write
-- api: blob data
-- api: cascade render_id -> zv_rendre
CREATE TABLE zv_rendre_dlazdice (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  render_id INTEGER NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (render_id, x, y)
);

-- The level-of-detail pyramid, levels 1 and up.
-- api: write
-- api: blob data
-- api: cascade render_id -> zv_rendre
CREATE TABLE zv_rendre_lod (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  render_id INTEGER NOT NULL,
  uroven INTEGER NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (render_id, uroven, x, y)
);

-- The depth channel: 16-bit little-endian values, raw DEFLATE; 0xFFFF = no data.
-- api: write
-- api: blob data
-- api: cascade render_id -> zv_rendre
CREATE TABLE zv_rendre_hlbka (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  render_id INTEGER NOT NULL,
  uroven INTEGER NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (render_id, uroven, x, y)
);

-- A section as an entity of its own; a row is a complete job for the render queue.
-- api: write
CREATE TABLE zv_rezy (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT,                     -- empty = a temporary section
  ucel TEXT,                      -- stavba | krov | miestnost | klenba | podlazie
  stav TEXT,                      -- navrh | caka | renderuje | hotovo
  cx REAL NOT NULL, cy REAL NOT NULL, cz REAL NOT NULL,
  sx REAL NOT NULL, sy REAL NOT NULL, sz REAL NOT NULL,
  rot REAL,
  dir TEXT,
  sklon REAL NOT NULL DEFAULT 0,
  mode TEXT,                      -- density | surface
  mm_px REAL,
  zadne_cierne INTEGER,
  zdroje_json TEXT,
  efekty_json TEXT,
  segmenty_json TEXT,
  plny_rozsah INTEGER,
  rendrovane_json TEXT,
  skupina TEXT,                   -- storey group of a storey section
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- The floor height source of each storey.
-- api: write
-- api: nulluj render_id -> zv_rendre
CREATE TABLE zv_podlazia (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  podlazie TEXT NOT NULL,
  zdroj TEXT,                     -- builder | render | manual
  render_id INTEGER,
  vyska REAL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE (podlazie)
);

-- ---------------------------------------------------------------------------------------------
-- Point codes, rectification planes, drawing sheets
-- ---------------------------------------------------------------------------------------------

-- api: write
CREATE TABLE zv_kody (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kod TEXT NOT NULL UNIQUE,
  popis TEXT,
  vrstva TEXT,
  styl_json TEXT,
  poradie INTEGER,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- A rectification plane, kept so that a photo plan can be made again.
-- api: write
CREATE TABLE zv_roviny (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT,
  rezim TEXT NOT NULL,            -- rez | fotka | fit
  ox REAL NOT NULL, oy REAL NOT NULL, oz REAL NOT NULL,
  nx REAL NOT NULL, ny REAL NOT NULL, nz REAL NOT NULL,
  ux REAL NOT NULL, uy REAL NOT NULL, uz REAL NOT NULL,
  sirka REAL,
  vyska REAL,
  foto_vrstva TEXT,
  foto_id TEXT,
  odklon_deg REAL,
  mm_px REAL,
  accuracy INTEGER,
  params_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- A drawing sheet as a recipe: x_a4 by y_a4 A4 modules at the scale 1:mierka.
-- api: write
CREATE TABLE zv_vykresy (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT NOT NULL,
  cislo TEXT,
  x_a4 INTEGER NOT NULL,
  y_a4 INTEGER NOT NULL,
  mierka REAL NOT NULL,
  def_json TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- Annotations of one render: kota, plavak, bod, urovnova, popis, severka, rez. Points and line
-- strings by typ (none for rez); typography in paper millimetres in params_json.
-- api: write
-- api: nulluj render_id -> zv_rendre
-- api: nulluj body_fid -> zv_body
-- api: nulluj rez_id -> zv_rezy
CREATE TABLE zv_anotacie (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom GEOMETRY,
  render_id INTEGER,
  rez_id INTEGER,
  typ TEXT NOT NULL,
  text TEXT,
  hodnota REAL,
  jednotka TEXT,
  body_fid INTEGER,
  vrstva TEXT,
  params_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE INDEX IF NOT EXISTS idx_zv_anotacie_render ON zv_anotacie(render_id);
CREATE INDEX IF NOT EXISTS idx_zv_anotacie_rez ON zv_anotacie(rez_id);

INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) VALUES
  ('zv_anotacie', 'features', 'zv_anotacie', 'ZVP: anotácie rendrov (kóty, plaváky, body, popisy)', 8353);
INSERT INTO gpkg_geometry_columns VALUES
  ('zv_anotacie', 'geom', 'GEOMETRY', 8353, 1, 0);

-- ---------------------------------------------------------------------------------------------
-- Extracted elements and trees
-- ---------------------------------------------------------------------------------------------

-- Elements stored as type, position and parameters. Mixed layer: points and line strings.
-- api: write
CREATE TABLE zv_prvky (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom GEOMETRY,
  typ TEXT NOT NULL,
  povod TEXT NOT NULL DEFAULT 'rucne',   -- rucne | automat | overene (no CHECK on purpose)
  cislo TEXT,
  nazov TEXT,
  vrstva TEXT,
  params_json TEXT,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE INDEX IF NOT EXISTS idx_zv_prvky_typ ON zv_prvky(typ);
CREATE INDEX IF NOT EXISTS idx_zv_prvky_povod ON zv_prvky(typ, povod);

INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) VALUES
  ('zv_prvky', 'features', 'zv_prvky', 'ZVP: extrahované prvky (strom: stred kmeňa + polomer, trám: os + profil)', 8353);
INSERT INTO gpkg_geometry_columns VALUES
  ('zv_prvky', 'geom', 'GEOMETRY', 8353, 2, 0);

-- Trees with their parameters as attributes. POINT Z at the foot of the stem.
-- api: write
CREATE TABLE zv_stromy (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom POINT,
  cislo TEXT,
  nazov TEXT,
  vrstva TEXT,
  povod TEXT NOT NULL DEFAULT 'rucne',
  polomer REAL,                   -- stem radius at the measuring height, metres
  vyska_merania REAL,
  vyska REAL,
  styl_json TEXT,
  meta_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE INDEX IF NOT EXISTS idx_zv_stromy_povod ON zv_stromy(povod);

INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) VALUES
  ('zv_stromy', 'features', 'zv_stromy', 'ZVP: stromy (stred kmeňa, polomer, výška)', 8353);
INSERT INTO gpkg_geometry_columns VALUES
  ('zv_stromy', 'geom', 'POINT', 8353, 1, 0);

-- ---------------------------------------------------------------------------------------------
-- IFC model of the roof truss
-- ---------------------------------------------------------------------------------------------

-- At most one model per project.
-- api: write
CREATE TABLE zv_ifc_model (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT NOT NULL,
  schema_ifc TEXT NOT NULL,
  projekt_guid TEXT NOT NULL,     -- GlobalId of the IfcProject
  hlavicka_json TEXT,
  vazby_json TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

-- One IFC object with its auxiliary entities as an ISO 10303-21 fragment.
-- api: write
-- api: cascade model_id -> zv_ifc_model
CREATE TABLE zv_ifc_objekty (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  model_id INTEGER NOT NULL,
  guid TEXT NOT NULL,
  trieda TEXT NOT NULL,           -- IFC class of the root entity, upper case
  poradie INTEGER NOT NULL,
  vzor TEXT,                      -- tram-v1 for the viewer's beams; NULL = foreign, read only
  nazov TEXT,
  vrstva TEXT,
  fragment TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_zv_ifc_objekty_guid ON zv_ifc_objekty(model_id, guid);
CREATE INDEX IF NOT EXISTS idx_zv_ifc_objekty_trieda ON zv_ifc_objekty(model_id, trieda);

-- ---------------------------------------------------------------------------------------------
-- Saved clip boxes: geometry only, never tilted, linked to nothing
-- ---------------------------------------------------------------------------------------------

-- api: write
CREATE TABLE zv_orezy (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nazov TEXT NOT NULL,
  cx REAL NOT NULL, cy REAL NOT NULL, cz REAL NOT NULL,
  sx REAL NOT NULL, sy REAL NOT NULL, sz REAL NOT NULL,
  rot REAL NOT NULL DEFAULT 0,
  poradie INTEGER,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
