#pragma once

// Every public header of the phone module.
