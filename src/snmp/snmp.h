// SNMP agent and its traps.
#pragma once

// Runs the agent and the trap sender for the life of the process.
void snmp_init();
