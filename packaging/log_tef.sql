-- The remote error log's table, on the log server: one row for each report of the sales
-- export. The monitor writes only DESCRICAO (INSERT INTO quarvio.LOG_TEF (DESCRICAO)); the
-- other columns take their defaults. Run it once, as an administrator of that server:
--   mariadb < /usr/share/prjtray/log_tef.sql
-- An existing table is left as it is.
CREATE DATABASE IF NOT EXISTS quarvio;
CREATE TABLE IF NOT EXISTS quarvio.LOG_TEF (
  ID int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  DATA_HORA timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  DESCRICAO text
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
