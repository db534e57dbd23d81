/* A library in the place of the Interface Repository's that makes no
   class named Repository. */
int repositoryStandIn = 0;
