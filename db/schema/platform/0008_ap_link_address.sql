-- The address from which each application node links to this node: a front node and an outbound
-- node accept an application node's sign-in only from its row here (and only for a node of
-- M02_AP_InFo).
CREATE TABLE M02_AP_Link (
    AP_NO SMALLINT    NOT NULL PRIMARY KEY,
    AP_IP VARCHAR(15) NOT NULL
);
